#include "util/indexrange.h"

#include <gtest/gtest.h>

#include <QString>

#include "support/logcapture.h"

using kwelo::IndexRange;

namespace {

QString debugText(IndexRange range) {
    QString text;
    QDebug(&text) << range;
    return text.trimmed();
}

} // namespace

namespace kwelo {
// Readable failure messages.
void PrintTo(const IndexRange& range, std::ostream* os) {
    *os << debugText(range).toStdString();
}
} // namespace kwelo

TEST(IndexRangeTest, OrientationLengthAndContainment) {
    const struct {
        IndexRange range;
        IndexRange::Orientation orientation;
        SINT length;
        std::vector<SINT> inside;
        std::vector<SINT> outside;
    } cases[] = {
            {IndexRange(10, 20), IndexRange::Orientation::Forward, 10, {10, 19}, {9, 20}},
            {IndexRange(20, 10), IndexRange::Orientation::Backward, 10, {20, 11}, {10, 21}},
            {IndexRange(5, 5), IndexRange::Orientation::Empty, 0, {}, {4, 5, 6}},
            {IndexRange(), IndexRange::Orientation::Empty, 0, {}, {0}},
            {IndexRange(-3, 2), IndexRange::Orientation::Forward, 5, {-3, 1}, {-4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debugText(c.range).toStdString());
        EXPECT_EQ(c.range.orientation(), c.orientation);
        EXPECT_EQ(c.range.length(), c.length);
        EXPECT_EQ(c.range.empty(), c.length == 0);
        for (SINT index : c.inside) {
            EXPECT_TRUE(c.range.containsIndex(index)) << index;
        }
        for (SINT index : c.outside) {
            EXPECT_FALSE(c.range.containsIndex(index)) << index;
        }
    }
}

TEST(IndexRangeTest, ForwardAndBackward) {
    EXPECT_EQ(IndexRange::forward(10, 5), IndexRange(10, 15));
    EXPECT_EQ(IndexRange::backward(10, 5), IndexRange(10, 5));
    EXPECT_EQ(IndexRange::forward(3, 0), IndexRange(3, 3));
    kwelo::test::LogCapture capture;
    IndexRange::forward(0, -1);
    IndexRange::backward(0, -1);
    ASSERT_EQ(capture.debugAsserts().size(), 2);
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("\"length >= 0\""));
}

TEST(IndexRangeTest, GrowAndShrink) {
    const struct {
        IndexRange range;
        void (IndexRange::*op)(SINT);
        SINT length;
        IndexRange expected;
    } cases[] = {
            {IndexRange(10, 20), &IndexRange::growFront, 3, IndexRange(7, 20)},
            {IndexRange(10, 20), &IndexRange::growBack, 3, IndexRange(10, 23)},
            {IndexRange(10, 20), &IndexRange::shrinkFront, 3, IndexRange(13, 20)},
            {IndexRange(10, 20), &IndexRange::shrinkBack, 3, IndexRange(10, 17)},
            {IndexRange(20, 10), &IndexRange::growFront, 3, IndexRange(23, 10)},
            {IndexRange(20, 10), &IndexRange::growBack, 3, IndexRange(20, 7)},
            {IndexRange(20, 10), &IndexRange::shrinkFront, 3, IndexRange(17, 10)},
            {IndexRange(20, 10), &IndexRange::shrinkBack, 3, IndexRange(20, 13)},
            // Empty ranges grow as forward ones.
            {IndexRange(5, 5), &IndexRange::growFront, 2, IndexRange(3, 5)},
            {IndexRange(5, 5), &IndexRange::growBack, 2, IndexRange(5, 7)},
            {IndexRange(10, 20), &IndexRange::shrinkFront, 10, IndexRange(20, 20)},
            {IndexRange(20, 10), &IndexRange::shrinkBack, 10, IndexRange(20, 20)},
    };
    for (const auto& c : cases) {
        IndexRange range = c.range;
        (range.*c.op)(c.length);
        EXPECT_EQ(range, c.expected) << debugText(c.range).toStdString();
    }
}

TEST(IndexRangeTest, ShrinkingTooMuchIsReported) {
    kwelo::test::LogCapture capture;
    IndexRange range(0, 5);
    range.shrinkFront(6);
    range = IndexRange(0, 5);
    range.shrinkBack(-1);
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 2);
    EXPECT_TRUE(asserts[0].text.contains("\"frontLength <= length()\""));
    EXPECT_TRUE(asserts[1].text.contains("\"backLength >= 0\""));
}

TEST(IndexRangeTest, SplitAndShrinkFront) {
    IndexRange forward(10, 20);
    EXPECT_EQ(forward.splitAndShrinkFront(3), IndexRange(10, 13));
    EXPECT_EQ(forward, IndexRange(13, 20));

    IndexRange backward(20, 10);
    EXPECT_EQ(backward.splitAndShrinkFront(3), IndexRange(20, 17));
    EXPECT_EQ(backward, IndexRange(17, 10));

    IndexRange whole(4, 8);
    EXPECT_EQ(whole.splitAndShrinkFront(4), IndexRange(4, 8));
    EXPECT_EQ(whole, IndexRange(8, 8));

    IndexRange empty(7, 7);
    EXPECT_EQ(empty.splitAndShrinkFront(0), IndexRange(7, 7));
    EXPECT_EQ(empty, IndexRange(7, 7));
}

TEST(IndexRangeTest, IsSubrangeOf) {
    const struct {
        IndexRange inner;
        IndexRange outer;
        bool expected;
    } cases[] = {
            {IndexRange(2, 4), IndexRange(0, 10), true},
            {IndexRange(0, 10), IndexRange(0, 10), true},
            {IndexRange(5, 5), IndexRange(0, 10), true},
            {IndexRange(10, 10), IndexRange(0, 10), true},
            {IndexRange(11, 11), IndexRange(0, 10), false},
            {IndexRange(5, 11), IndexRange(0, 10), false},
            {IndexRange(8, 6), IndexRange(10, 0), true},
            {IndexRange(10, 0), IndexRange(10, 0), true},
            {IndexRange(5, 5), IndexRange(10, 0), true},
            {IndexRange(11, 5), IndexRange(10, 0), false},
            {IndexRange(3, 3), IndexRange(3, 3), true},
            {IndexRange(3, 3), IndexRange(4, 4), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inner.isSubrangeOf(c.outer), c.expected)
                << debugText(c.inner).toStdString() << " in "
                << debugText(c.outer).toStdString();
    }
}

TEST(IndexRangeTest, IsSubrangeOfOppositeOrientation) {
    for (const auto& [inner, outer] : {std::pair{IndexRange(4, 2), IndexRange(0, 10)},
                 std::pair{IndexRange(2, 4), IndexRange(10, 0)}}) {
        kwelo::test::LogCapture capture;
        EXPECT_FALSE(inner.isSubrangeOf(outer));
        ASSERT_EQ(capture.debugAsserts().size(), 1);
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
                "\"!\"Cannot compare ranges with different orientations\"\""));
    }
}

TEST(IndexRangeTest, Intersect) {
    const struct {
        IndexRange lhs;
        IndexRange rhs;
        std::optional<IndexRange> expected;
    } cases[] = {
            {IndexRange(0, 10), IndexRange(5, 15), IndexRange(5, 10)},
            {IndexRange(0, 5), IndexRange(5, 10), IndexRange(5, 5)},
            {IndexRange(0, 5), IndexRange(6, 10), std::nullopt},
            {IndexRange(0, 10), IndexRange(3, 3), IndexRange(3, 3)},
            {IndexRange(0, 10), IndexRange(20, 20), std::nullopt},
            {IndexRange(10, 0), IndexRange(15, 5), IndexRange(10, 5)},
            {IndexRange(10, 5), IndexRange(5, 0), IndexRange(5, 5)},
            {IndexRange(10, 5), IndexRange(4, 0), std::nullopt},
            {IndexRange(10, 0), IndexRange(3, 3), IndexRange(3, 3)},
            {IndexRange(3, 3), IndexRange(0, 10), IndexRange(3, 3)},
            {IndexRange(3, 3), IndexRange(3, 10), IndexRange(3, 3)},
            {IndexRange(10, 10), IndexRange(3, 10), IndexRange(10, 10)},
            {IndexRange(11, 11), IndexRange(3, 10), std::nullopt},
            {IndexRange(2, 2), IndexRange(3, 10), std::nullopt},
            {IndexRange(3, 3), IndexRange(10, 0), IndexRange(3, 3)},
            {IndexRange(0, 0), IndexRange(10, 0), IndexRange(0, 0)},
            {IndexRange(11, 11), IndexRange(10, 0), std::nullopt},
            {IndexRange(-1, -1), IndexRange(10, 0), std::nullopt},
            {IndexRange(4, 4), IndexRange(4, 4), IndexRange(4, 4)},
            {IndexRange(4, 4), IndexRange(5, 5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debugText(c.lhs).toStdString() + " & " + debugText(c.rhs).toStdString());
        EXPECT_EQ(kwelo::intersect2(c.lhs, c.rhs), c.expected);
        EXPECT_EQ(kwelo::intersect(c.lhs, c.rhs), c.expected.value_or(IndexRange()));
    }
}

TEST(IndexRangeTest, IntersectOppositeOrientation) {
    for (const auto& [lhs, rhs] : {std::pair{IndexRange(10, 0), IndexRange(3, 8)},
                 std::pair{IndexRange(3, 8), IndexRange(10, 0)}}) {
        kwelo::test::LogCapture capture;
        EXPECT_EQ(kwelo::intersect2(lhs, rhs), std::nullopt);
        EXPECT_EQ(kwelo::intersect(lhs, rhs), IndexRange(0, 0));
        ASSERT_EQ(capture.debugAsserts().size(), 2);
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
                "Cannot intersect index ranges with different orientations"));
    }
}

TEST(IndexRangeTest, DebugText) {
    EXPECT_EQ(debugText(IndexRange(10, 20)), "[10 -> 20)");
    EXPECT_EQ(debugText(IndexRange(-5, -9)), "[-5 -> -9)");
    QString text;
    QDebug(&text) << IndexRange(1, 2) << "x";
    EXPECT_EQ(text, "[1 -> 2) x ");
}
