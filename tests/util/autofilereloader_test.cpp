#include "util/autofilereloader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

TEST(AutoFileReloaderTest, EachArmReportsOneChange) {
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile(QStringLiteral("mapping.kbd.cfg"), "[Master]\n");
    const RuntimeLoggingCategory category(QStringLiteral("reloader"));
    AutoFileReloader reloader(category);
    QSignalSpy changed(&reloader, &AutoFileReloader::fileChanged);
    reloader.addPath(path);

    append(path, "a\n");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(path, changed[0][0].toString());
    append(path, "b\n");
    EXPECT_FALSE(changed.wait(300));
    EXPECT_EQ(1, changed.count());

    // Armed again after the owner reloaded.
    reloader.addPath(path);
    append(path, "c\n");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(2, changed.count());
}

TEST(AutoFileReloaderTest, ClearStopsWatching) {
    kwelo::test::TempDir dir;
    const QString path = dir.writeFile(QStringLiteral("a.qml"), "x");
    const RuntimeLoggingCategory category(QStringLiteral("reloader"));
    AutoFileReloader reloader(category);
    QSignalSpy changed(&reloader, &AutoFileReloader::fileChanged);
    reloader.addPath(path);
    reloader.clear();
    append(path, "y");
    EXPECT_FALSE(changed.wait(300));
}

} // namespace
