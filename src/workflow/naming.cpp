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
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return folder + output.prefix + name;
    }
    if (slash == std::string::npos)
        return output.prefix + input;
    return input.substr(0, slash + 1) + output.prefix + name;
}

bool hasPictureExtension(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension == ".bmp";
}

} // namespace workflow
