// Base of the application's modal dialogs: result 1 for "OK", 2 for every other way out.
#pragma once
#include <QDialog>
#include <functional>

class ModalDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    explicit ModalDialog(QWidget* parent = nullptr);

    // Initialises the dialog (OnInitDialog) and runs it; 1 or 2.
    int DoModal();

    // Test hook: the next DoModal of any dialog runs `answer` on the initialised, unshown dialog
    // instead of waiting for the user, and returns what it returns. Answers are used in order.
    using Answer = std::function<int(ModalDialog&)>;
    static void answerNext(Answer answer);
    static void answerNext(int result);
    static int pendingAnswers();
    static void clearAnswers();

public Q_SLOTS:
    void accept() override;  // ends with 1
    void reject() override;  // ends with 2 (Cancel, Escape, close box)

protected:
    virtual void OnInitDialog() {}
    // What button 1 does; the default ends the dialog with 1.
    virtual void OnOK() { done(kIdOk); }
};
