#include "util/fileaccess.h"

namespace kwelo {

FileAccess::FileAccess(FileInfo fileInfo, SecurityTokenPointer pToken)
        : m_fileInfo(std::move(fileInfo)),
          m_pToken(std::move(pToken)) {
    if (!m_pToken) {
        m_pToken = Sandbox::openSecurityToken(&m_fileInfo, true);
    }
}

} // namespace kwelo
