#pragma once

#include "util/fileinfo.h"
#include "util/sandbox.h"

namespace kwelo {

// A file together with the token that grants access to it. Outside an
// application sandbox the token is always null and access is decided by
// the file system's permissions.
class FileAccess final {
  public:
    explicit FileAccess(FileInfo fileInfo, SecurityTokenPointer pToken = SecurityTokenPointer());

    const FileInfo& info() const {
        return m_fileInfo;
    }
    const SecurityTokenPointer& token() const {
        return m_pToken;
    }

  private:
    FileInfo m_fileInfo;
    SecurityTokenPointer m_pToken;
};

} // namespace kwelo
