#include "modal_dialog.h"

#include <deque>

namespace {
std::deque<CModalDialog::Answer>& answers() {
    static std::deque<CModalDialog::Answer> queue;
    return queue;
}
}  // namespace

CModalDialog::CModalDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

int CModalDialog::DoModal() {
    setResult(0);
    OnInitDialog();
    if (!answers().empty()) {
        Answer answer = std::move(answers().front());
        answers().pop_front();
        return answer(*this);
    }
    const int result = exec();
    return result == kIdOk ? kIdOk : kIdCancel;
}

void CModalDialog::answerNext(Answer answer) { answers().push_back(std::move(answer)); }

void CModalDialog::answerNext(int result) {
    answers().push_back([result](CModalDialog&) { return result; });
}

int CModalDialog::pendingAnswers() { return static_cast<int>(answers().size()); }

void CModalDialog::clearAnswers() { answers().clear(); }

void CModalDialog::accept() { OnOK(); }

void CModalDialog::reject() { done(kIdCancel); }
