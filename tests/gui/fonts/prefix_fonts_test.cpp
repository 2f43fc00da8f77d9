// The fonts that the programs ask for by name get, in the test prefix, the
// faces that stand in for those of Chinese Windows: 宋体 and its other names
// and MS Shell Dlg a Song face, MS Shell Dlg 2 Tahoma, "System" a raster font
// of 16 pixels, the caption buttons' Marlett; Chinese text in Tahoma and in
// "System" drawn with a Song face's glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winedrive.h"

namespace {

// 宋体's stand-in, whose face reads back under its Chinese name.
const char kSongFace[] = "文鼎ＰＬ简报宋"; // AR PL SungtiL GB
// The Song face from which Tahoma and "System" take their Chinese glyphs.
const char kLinkedFace[] = "AR PL UMing CN";

std::string Utf16ToAnsi(const wchar_t* text) {
    char buffer[256] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer) - 1, nullptr, nullptr);
    return buffer;
}

// What a font created by name resolves to.
struct Resolved {
    std::string textFace; // GetTextFace: the name as asked for, after substitution
    std::string face;     // the face of the font file in use; empty for a raster font
    TEXTMETRICW metrics;
};

Resolved Resolve(const drive::FontSpec& spec) {
    Resolved out{};
    HFONT font = drive::CreateFontOf(spec);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    out.textFace = Utf16ToAnsi(face);
    GetTextMetricsW(dc, &out.metrics);
    UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
    if (size > 0) {
        std::vector<char> buffer(size);
        auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (GetOutlineTextMetricsW(dc, size, otm) > 0)
            out.face = Utf16ToAnsi(reinterpret_cast<const wchar_t*>(
                buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFaceName)));
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return out;
}

TEST(PrefixFonts, NamesResolveToTheChosenFaces) {
    struct Case {
        const char* name;
        const char* face; // nullptr: a raster font
    } cases[] = {
        {"宋体", kSongFace},    {"SimSun", kSongFace},       {"新宋体", kSongFace},
        {"NSimSun", kSongFace}, {"MS Shell Dlg", kSongFace}, {"MS Shell Dlg 2", "Tahoma"},
        {"Tahoma", "Tahoma"},   {"Marlett", "Marlett"},      {"System", nullptr},
    };
    for (const Case& c : cases) {
        for (int points : {9, 10, 11, 12}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << points << " pt");
            Resolved r = Resolve({c.name, points});
            EXPECT_EQ(r.textFace, c.name);
            EXPECT_EQ(r.face, c.face ? c.face : "");
            if (c.face == nullptr) {
                EXPECT_EQ(r.metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE), 0)
                    << "not a raster font";
                EXPECT_EQ(r.metrics.tmHeight, 16); // the size of the system font, whatever is asked
            }
        }
    }
    EXPECT_EQ(Resolve({"Marlett", 12, SYMBOL_CHARSET}).metrics.tmCharSet, SYMBOL_CHARSET);
}

// The dark pixels of one character, cropped to their bounding box, as rows of '#'.
std::vector<std::string> Ink(drive::FontSpec spec, const wchar_t* character) {
    spec.quality = NONANTIALIASED_QUALITY; // whole pixels, to compare shapes
    constexpr int kSide = 64;
    BITMAPINFO info = drive::TopDownRgb32(kSide, kSide);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HFONT font = drive::CreateFontOf(spec);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all = {0, 0, kSide, kSide};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 8, 8, character, 1);
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    int left = kSide, right = -1, top = kSide, bottom = -1;
    auto dark = [&](int x, int y) { return (pixels[y * kSide + x] & 0xFF) < 128; };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (dark(x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x)
            row += dark(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return rows;
}

// Message boxes and the common dialogs draw Chinese in Tahoma, PortScout's
// template in "System": neither has Chinese glyphs of its own, and both must
// take them from a Song face, whole (串 has the strokes that set it apart from 中).
TEST(PrefixFonts, ChineseInTahomaAndSystemComesFromASongFace) {
    // PortScout's template asks for "System" at 10 points; message boxes and
    // the open-file dialog for MS Shell Dlg 2 at 8 or 9.
    const drive::FontSpec fonts[] = {{"Tahoma", 9},
                                     {"Tahoma", 12},
                                     {"MS Shell Dlg 2", 8},
                                     {"MS Shell Dlg 2", 9},
                                     {"System", 10}};
    for (const drive::FontSpec& font : fonts) {
        SCOPED_TRACE(testing::Message() << font.face << " " << font.points << " pt");
        for (const wchar_t* character : {L"串", L"示", L"置", L"拔"}) {
            std::vector<std::string> got = Ink(font, character);
            ASSERT_FALSE(got.empty()) << "nothing drawn";
            EXPECT_EQ(got, Ink({kLinkedFace, font.points}, character));
        }
        EXPECT_NE(Ink(font, L"串"), Ink(font, L"中"));
    }
}

} // namespace
