#include <cstring>

#include "cli_files.h"
#include "file_formats.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameWord(const char* a, size_t length, const char* word) {
    if (std::strlen(word) != length) return false;
    for (size_t k = 0; k < length; ++k)
        if (Upper(a[k]) != word[k]) return false;
    return true;
}

// The last name of the path, without the dots and blanks that end it.
const char* LastName(const char* path, size_t* length) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p) || (*p == ':' && p == path + 1)) name = p + 1;
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' '))
        --n;
    *length = n;
    return name;
}

// The extension of the last name (after its last dot), or an empty one.
const char* Extension(const char* path, size_t* length) {
    size_t nameLength = 0;
    const char* name = LastName(path, &nameLength);
    for (size_t k = nameLength; k > 0; --k)
        if (name[k - 1] == '.') {
            *length = nameLength - k;
            return name + k;
        }
    *length = 0;
    return name;
}

} // namespace

bool IsWindowsDeviceName(const char* path) {
    size_t length = 0;
    const char* name = LastName(path, &length);
    size_t stem = 0;
    while (stem < length && name[stem] != '.')
        ++stem;
    while (stem > 0 && name[stem - 1] == ' ')
        --stem;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices)
        if (SameWord(name, stem, device)) return true;
    return stem == 4 && name[3] >= '1' && name[3] <= '9' &&
           (SameWord(name, 3, "COM") || SameWord(name, 3, "LPT"));
}

ImageFormat FormatOfName(const char* path) {
    size_t length = 0;
    const char* extension = Extension(path, &length);
    for (int k = 0; k < kFileFormatCount; ++k)
        for (const char* const* word = kFileFormats[k].extensions; *word != nullptr; ++word)
            if (SameWord(extension, length, *word)) return kFileFormats[k].format;
    return kFormatRaw;
}

int SrecAddressBytesOfName(const char* path) {
    size_t length = 0;
    const char* extension = Extension(path, &length);
    if (SameWord(extension, length, "S28")) return 3;
    if (SameWord(extension, length, "S37")) return 4;
    return 2;
}

std::string FolderOfPath(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end == 0) return ".";
    // The root keeps its separator: "/", "C:\".
    if (end == 1 || (end == 3 && path[1] == ':')) return path.substr(0, end);
    return path.substr(0, end - 1);
}
