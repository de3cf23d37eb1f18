#include "modal_dialog.h"

#include <deque>

namespace {
std::deque<ModalDialog::Answer>& answers() {
    static std::deque<ModalDialog::Answer> queue;
    return queue;
}
}  // namespace

ModalDialog::ModalDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

int ModalDialog::DoModal() {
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

void ModalDialog::answerNext(Answer answer) { answers().push_back(std::move(answer)); }

void ModalDialog::answerNext(int result) {
    answers().push_back([result](ModalDialog&) { return result; });
}

int ModalDialog::pendingAnswers() { return static_cast<int>(answers().size()); }

void ModalDialog::clearAnswers() { answers().clear(); }

void ModalDialog::accept() { OnOK(); }

void ModalDialog::reject() { done(kIdCancel); }
