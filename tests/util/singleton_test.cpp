#include "util/singleton.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"

namespace {

class Service : public Singleton<Service> {
  public:
    explicit Service(int value)
            : m_value(value) {
    }
    int m_value;
};

TEST(SingletonTest, Lifecycle) {
    Service* first = Service::createInstance(1);
    EXPECT_EQ(Service::instance(), first);
    {
        kwelo::test::LogCapture capture;
        // A second creation keeps the first instance.
        EXPECT_EQ(Service::createInstance(2), first);
        EXPECT_EQ(Service::instance()->m_value, 1);
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Singleton class has already been created!"));
        EXPECT_EQ(capture.debugAsserts().size(), 1);
    }
    Service::destroy();
    kwelo::test::LogCapture capture;
    EXPECT_EQ(Service::instance(), nullptr);
    Service::destroy();
    EXPECT_TRUE(capture.contains(QtWarningMsg, "has not been created yet, returning nullptr"));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Singleton class has already been destroyed!"));
    EXPECT_EQ(capture.debugAsserts().size(), 2);
}

} // namespace
