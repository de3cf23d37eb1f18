#include "other_user.h"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>

std::string RunAsAnotherUser(const std::function<std::string()>& check) {
    int report[2];
    if (pipe(report) != 0) return "cannot make a pipe";
    const pid_t child = fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        close(report[0]);
        std::string result;
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            result = "cannot become another user";
        } else {
            try {
                result = check();
            } catch (const std::exception& e) {
                result = e.what();
            }
        }
        (void)!write(report[1], result.data(), result.size());
        _exit(0);
    }
    close(report[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return result + " (the check did not end normally)";
    return result;
}
