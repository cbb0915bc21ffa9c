// The decoders run with what the core services install at start-up: the
// library's cover guess for track imports.
#include <gtest/gtest.h>

#include "library/coverartutils.h"

namespace {

class StartUpEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        CoverInfoGuesser::installForTrackImports();
    }
};

[[maybe_unused]] testing::Environment* const kStartUp =
        testing::AddGlobalTestEnvironment(new StartUpEnvironment);

} // namespace
