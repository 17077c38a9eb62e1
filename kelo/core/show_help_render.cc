/*
 * Turns a topic of a help file into finished text. The search directories are tried in order until
 * one file yields the topic. That text then serves as a printf format for the caller's arguments,
 * so it must pass the format check first. The result is a malloc'd block, optionally framed by
 * dashes.
 */
#include "kelo/core/show_help_render.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "util/help_format.h"

namespace
{

constexpr const char *kDashes =
    "--------------------------------------------------------------------------";
// Help files are small; anything larger is not one of ours.
constexpr size_t kMaxHelpFileSize = 1 << 20;

// The topic's lines from one help file, without trailing empty lines;
// nothing when the file cannot be read or lacks the topic.
std::optional<std::string> topic_text(const std::string &path, const char *topic)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    std::string body;
    bool inside = false;
    bool found = false;
    size_t consumed = 0;
    while (std::getline(in, line)) {
        // getline strips the newline, so one is added back to the count.
        consumed += line.size() + 1;
        if (consumed > kMaxHelpFileSize) {
            break;
        }
        if (!line.empty() && '\r' == line.back()) {
            line.pop_back();
        }
        if (!line.empty() && '#' == line[0]) {
            continue;
        }
        if (line.size() >= 2 && '[' == line.front() && ']' == line.back()) {
            // The next heading ends the topic, so the first section of that name in a file wins.
            if (inside) {
                break;
            }
            // Compares only what lies between the brackets: "[usage]" has 7 characters, so 5 are
            // taken from index 1.
            inside = 0 == line.compare(1, line.size() - 2, topic);
            found = found || inside;
            continue;
        }
        if (inside) {
            body += line;
            body += '\n';
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // Cuts trailing newlines down to one: "a\n\n\n" becomes "a\n".
    while (body.size() >= 2 && '\n' == body[body.size() - 1] && '\n' == body[body.size() - 2]) {
        body.pop_back();
    }
    return body;
}

} // namespace

extern "C" {

char **kelo_show_help_search_dirs = nullptr;

char *kelo_show_help_vstring(const char *filename, const char *topic, int want_error_header,
                             va_list ap) noexcept
{
    if (!duva::help::safe_file_name(filename) || nullptr == topic) {
        return nullptr;
    }
    try {
        std::optional<std::string> text;
        // A topic that is present but empty also ends the search, since the optional then holds a
        // value.
        for (char **dir = kelo_show_help_search_dirs; nullptr != dir && nullptr != *dir && !text;
             ++dir) {
            text = topic_text(std::string(*dir) + "/" + filename, topic);
        }
        if (!text || !duva::help::safe_format(*text)) {
            return nullptr;
        }
        char *filled = nullptr;
        va_list copy;
        // Formatting uses up the copy, so the caller's list is left as it was.
        va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = vasprintf(&filled, text->c_str(), copy);
#pragma GCC diagnostic pop
        va_end(copy);
        if (n < 0) {
            return nullptr;
        }
        // Owned from here on, so that an exception while the frame is built still frees the text.
        std::unique_ptr<char, decltype(&free)> owned(filled, &free);
        if (0 == (want_error_header & 1)) {
            return owned.release();
        }
        std::string framed = std::string(kDashes) + "\n" + owned.get() + kDashes + "\n";
        return strdup(framed.c_str());
    } catch (...) {
        return nullptr; // out of memory
    }
}

} // extern "C"
