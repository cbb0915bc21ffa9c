#include "hostshell/rfbkeysym.h"

#include <Qt>

namespace kwelo::hostshell {

namespace {

struct NamedKey {
    std::uint32_t keysym;
    Qt::Key key;
};

// The host sends the left-hand modifiers only. Its Control key is the
// window's Meta and its Super (Command) key the window's Control, so that
// shortcuts keep their platform meaning.
constexpr NamedKey kNamedKeys[] = {
        {0xFF08, Qt::Key_Backspace},
        {0xFF09, Qt::Key_Tab},
        {0xFF0D, Qt::Key_Return},
        {0xFF1B, Qt::Key_Escape},
        {0xFF50, Qt::Key_Home},
        {0xFF51, Qt::Key_Left},
        {0xFF52, Qt::Key_Up},
        {0xFF53, Qt::Key_Right},
        {0xFF54, Qt::Key_Down},
        {0xFF55, Qt::Key_PageUp},
        {0xFF56, Qt::Key_PageDown},
        {0xFF57, Qt::Key_End},
        {0xFF63, Qt::Key_Insert},
        {0xFFE1, Qt::Key_Shift},
        {0xFFE3, Qt::Key_Meta},
        {0xFFE9, Qt::Key_Alt},
        {0xFFEB, Qt::Key_Control},
        {0xFFFF, Qt::Key_Delete},
};

constexpr std::uint32_t kKeysymF1 = 0xFFBE;
constexpr std::uint32_t kKeysymF12 = 0xFFC9;
constexpr std::uint32_t kUnicodeKeysymBase = 0x01000000;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

} // namespace

std::optional<RfbKey> rfbKeyFromKeysym(std::uint32_t keysym) {
    for (const NamedKey& named : kNamedKeys) {
        if (named.keysym == keysym) {
            return RfbKey{named.key, QString()};
        }
    }
    if (keysym >= kKeysymF1 && keysym <= kKeysymF12) {
        return RfbKey{Qt::Key_F1 + static_cast<int>(keysym - kKeysymF1), QString()};
    }
    if (keysym >= 0x20 && keysym <= 0xFF) {
        // Latin-1 keysyms equal their code points.
        const QString text(QChar(static_cast<char16_t>(keysym)));
        // The upper-case form may be longer (ß gives SS); the key is its
        // first character.
        return RfbKey{text.toUpper().at(0).unicode(), text};
    }
    if (keysym >= kUnicodeKeysymBase) {
        const std::uint32_t codePoint = keysym - kUnicodeKeysymBase;
        if (codePoint > kMaxCodePoint || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return std::nullopt;
        }
        const char32_t ucs4 = codePoint;
        return RfbKey{0, QString::fromUcs4(&ucs4, 1)};
    }
    return std::nullopt;
}

} // namespace kwelo::hostshell
