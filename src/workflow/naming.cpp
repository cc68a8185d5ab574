/*
 * Builds result paths and reads picture formats from file names, working only on the text of the
 * path. The default path is built first, and the overload with an extension then swaps the ending
 * of that finished path. One table of lower-case extensions serves the swap, the yes-or-no check
 * and the format lookup, so they agree on what counts as a picture name.
 */
#include "naming.h"

#include <algorithm>

namespace workflow {

std::string outputPath(const std::string& input, const Output& output)
{
    if (output.standardOutput)
        return std::string(standardStream);
    if (output.path)
        return *output.path;
    const auto slash = input.find_last_of('/');
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    if (output.folder) {
        std::string folder = *output.folder;
        // An empty folder gets no separator, since a lone "/" would move a relative result to the
        // root.
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return folder + output.prefix + name;
    }
    if (slash == std::string::npos)
        return output.prefix + input;
    return input.substr(0, slash + 1) + output.prefix + name;
}

namespace {

struct Extension {
    std::string_view text;
    ImageFormat format;
};

constexpr Extension pictureExtensions[] = {
    {".bmp", ImageFormat::Bmp},  {".png", ImageFormat::Png},  {".jpg", ImageFormat::Jpeg}, {".jpeg", ImageFormat::Jpeg},
    {".webp", ImageFormat::Webp}, {".tif", ImageFormat::Tiff}, {".tiff", ImageFormat::Tiff},
};

// The extension of the file name (from its last dot), lower case; empty when there is none.
std::string extensionOf(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searching the name alone keeps the dot of a folder, as in "v1.2/scan", from starting an
    // extension.
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return {};
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

const Extension* pictureExtension(std::string_view path)
{
    const std::string extension = extensionOf(path);
    for (const Extension& known : pictureExtensions)
        if (known.text == extension)
            return &known;
    return nullptr;
}

} // namespace

std::string outputPath(const std::string& input, const Output& output, std::string_view extension)
{
    std::string path = outputPath(input, output);
    if (output.path || output.standardOutput)
        return path;
    // Lower-casing keeps the length, so the table's text measures the ending as written: with
    // ".png", "a/scan.JPEG" loses 5 characters and becomes "a/scan.png", while "scan.v2" becomes
    // "scan.v2.png".
    if (const Extension* known = pictureExtension(path))
        path.resize(path.size() - known->text.size());
    return path.append(extension);
}

bool hasPictureExtension(std::string_view path) { return pictureExtension(path) != nullptr; }

std::optional<ImageFormat> formatOfExtension(std::string_view path)
{
    const Extension* known = pictureExtension(path);
    if (known == nullptr)
        return std::nullopt;
    // A known extension whose format has no codec in the list still gives no format.
    for (const Codec& codec : codecs())
        if (codec.format == known->format)
            return known->format;
    return std::nullopt;
}

} // namespace workflow
