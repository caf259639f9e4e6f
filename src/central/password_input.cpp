/*
 * Reads passwords from standard input, with echo switched off for the life of an EchoOff object
 * when that input is a terminal. The saved terminal settings are global because the signal handler
 * needs them, so only one EchoOff may exist at a time. Prompts go to stderr, which leaves standard
 * output free.
 */
#include "central/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>

namespace qmesh::central {
namespace {

// The terminal's settings while echo is off: a signal that ends the program puts them back first, so an
// interrupted prompt does not leave the shell without echo.
struct termios g_saved;
volatile sig_atomic_t g_echoOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreAndRaise(int signal) {
    // tcsetattr, signal and raise may all be called from a signal handler. The raised signal then
    // takes its default action, as if it had not been caught.
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EchoOff {
public:
    EchoOff() {
        // When the settings cannot be read, m_count and g_echoOff stay 0 and the destructor has
        // nothing to undo.
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        // The handlers come after g_saved is filled, since they write it back to the terminal.
        for (int signal : kEndingSignals) {
            struct sigaction action {};
            action.sa_handler = RestoreAndRaise;
            ::sigaction(signal, &action, &m_previous[m_count++]);
        }
        struct termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
        g_echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        // Settings go back before the earlier handlers do. TCSAFLUSH also discards input typed but
        // not yet read.
        if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
        for (int i = 0; i < m_count; ++i) ::sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction m_previous[std::size(kEndingSignals)] {};
    int m_count = 0;
};

// One line from standard input without its line end; false at the end of the input.
bool ReadLine(std::string* line) {
    // A last line without a line end still counts; getline fails only when nothing at all is left.
    if (!std::getline(std::cin, *line)) return false;
    // Input with CRLF line ends would otherwise make the carriage return part of the password.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace

bool AskNewPassword(std::string* password, std::string* error) {
    if (!::isatty(STDIN_FILENO)) {
        *error = "no terminal to ask for the password on: give it on standard input with --password-stdin";
        return false;
    }
    std::string again;
    {
        // The inner scope turns echo back on before the answers are compared, and on the early
        // returns as well.
        EchoOff quiet;
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        if (!ReadLine(password)) {
            *error = "no password typed";
            return false;
        }
        std::fputs("Password again: ", stderr);
        std::fflush(stderr);
        if (!ReadLine(&again)) {
            *error = "no password typed";
            return false;
        }
    }
    if (password->empty()) {
        *error = "the password is empty";
        return false;
    }
    if (*password != again) {
        password->clear();
        *error = "the two passwords differ";
        return false;
    }
    return true;
}

bool ReadPasswordLine(std::string* password, std::string* error) {
    bool read = false;
    if (::isatty(STDIN_FILENO)) {
        EchoOff quiet;
        read = ReadLine(password);
    } else {
        read = ReadLine(password);
    }
    if (!read) {
        *error = "no password on standard input";
        return false;
    }
    // An empty line is a successful read, so it has to be refused separately from the end of the
    // input.
    if (password->empty()) {
        *error = "the password on standard input is empty";
        return false;
    }
    return true;
}

}  // namespace qmesh::central
