/*
 * Runs the body in a forked child that sends its report back through a pipe; the parent reads all
 * of it and then reaps the child.
 */
#include "testsupport/forked_child.h"

#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testsupport {

std::string in_child(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string problems = body();
        const ssize_t written = ::write(ends[1], problems.data(), problems.size());
        ::_exit(written == static_cast<ssize_t>(problems.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[512];
    // Reading ends when the child exits, because the parent closed its own write end; reading
    // before waitpid keeps a long report from stalling the child on a full pipe.
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(count));
    ::close(ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally; " + report;
    return report;
}

}  // namespace kestrune::testsupport
