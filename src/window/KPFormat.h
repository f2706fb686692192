// The pad's text formats: the table of text sizes with their line heights, the
// font faces the store keeps and the labels of the face control, and the font
// a face and size give. Plain data and static functions on the main thread
// (fonts need the application); the window's format controls read them.
#pragma once

#include <QFont>
#include <QString>
#include <array>
#include <functional>
#include <string_view>

class QTextEdit;

struct KPFormat {
    struct Size {
        int size;  // points (device-independent pixels)
        int lead;  // the line height used with it
    };
    static constexpr std::array<Size, 8> SIZES = {
        {{10, 14}, {11, 15}, {12, 16}, {14, 19}, {16, 21}, {18, 24}, {20, 27}, {24, 32}}};
    // The face values of the store, in the face control's segment order.
    static constexpr std::array<const char*, 3> FACES = {"sans", "serif", "mono"};
    // The face control's segment labels, in the same order.
    static constexpr std::array<const char*, 3> names = {"Sans Serif", "Serif", "Mono"};

    // The index in SIZES whose size is exactly `size`; 2 (12 points) when none is.
    static int sizeIndex(int size);
    // The line height for a size: its SIZES entry's, 16 for a size not in the table.
    static int lead(int size);
    // The face control's segment for a face value: 1 "serif", 2 "mono", else 0.
    static int faceIndex(std::string_view face);

    // Whether a font family is installed; the font database unless a test says.
    using Installed = std::function<bool(const QString& family)>;
    // The pad's font at `size` points: "mono" Monaco, "serif" Georgia or else
    // Times, any other face Geneva. A named font that is not installed gives
    // the desktop's font of the same kind: the fixed-width system font, the
    // default serif family, or the interface font.
    static QFont font(std::string_view face, int size, const Installed& installed = {});

    // Gives the editor's text the font as its default, black ink, and the
    // fixed line height on every paragraph (new paragraphs inherit it).
    // Character formats are left alone, so marked emoji keep their marks.
    // Qt records paragraph format changes as edits: when a paragraph had to
    // change, the editor's undo history is cleared rather than left holding a
    // step that would undo the formats.
    static void applyTo(QTextEdit& editor, const QFont& font, int lead);
};
