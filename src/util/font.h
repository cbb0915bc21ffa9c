#pragma once

#include <QString>

class FontUtils {
  public:
    FontUtils() = delete;

    // Registers the fonts of the "fonts" folder of the resource directory
    // (text files skipped) as application fonts.
    static void initializeFonts(const QString& resourcePath);
};
