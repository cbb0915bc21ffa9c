#pragma once

// A JACK server of the test's own, with the dummy driver, and environment
// variables set for a test only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "support/toolrunner.h"

extern char** environ;

namespace kwelo::test {

// Environment variables for this test only.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value) :
            m_name(name),
            m_old(qgetenv(name)),
            m_wasSet(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// A JACK server with the dummy driver, under a name of its own so that
// parallel runs do not meet.
class JackServer {
  public:
    JackServer() :
            m_name(QStringLiteral("kwelo-test-%1").arg(::getpid()).toUtf8()) {
        const QByteArray jackd = QByteArrayLiteral("jackd");
        std::vector<QByteArray> args = {jackd, "--no-realtime", "-n", m_name, "-d", "dummy", "-r",
                "48000", "-p", "1024", "-C", "2", "-P", "2"};
        std::vector<char*> argv;
        for (QByteArray& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "jackd", &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        m_running = m_pid > 0 && kwelo::test::runToolSpawned("jack_wait",
                                         {"-s", QString::fromUtf8(m_name), "-w", "-t", "10"});
    }
    ~JackServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool isRunning() const {
        return m_running;
    }
    const QByteArray& name() const {
        return m_name;
    }

  private:
    QByteArray m_name;
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace kwelo::test
