#pragma once

#include <QString>
#include <compare>
#include <cstdint>

namespace kwelo {

// major.minor.patch found anywhere in a text; 0.0.0 when none is found.
class SemanticVersion {
  public:
    SemanticVersion() = default;
    SemanticVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
            : majorVersion(major),
              minorVersion(minor),
              patchVersion(patch) {
    }
    explicit SemanticVersion(const QString& text);

    friend auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;

    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t patchVersion = 0;
};

} // namespace kwelo
