#pragma once

#include <QStringList>

#include "util/cmdlineargs.h"

namespace kwelo::test {

// Runs a test with the process-wide command line parsed from the given
// options and puts the previous one back afterwards.
class ScopedCmdlineArgs {
  public:
    explicit ScopedCmdlineArgs(const QStringList& options)
            : m_saved(CmdlineArgs::Instance()) {
        CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
        CmdlineArgs::Instance().parse(QStringList{QStringLiteral("kwelo")} + options);
    }
    ~ScopedCmdlineArgs() {
        CmdlineArgs::Instance() = m_saved;
    }
    ScopedCmdlineArgs(const ScopedCmdlineArgs&) = delete;
    ScopedCmdlineArgs& operator=(const ScopedCmdlineArgs&) = delete;

  private:
    const CmdlineArgs m_saved;
};

} // namespace kwelo::test
