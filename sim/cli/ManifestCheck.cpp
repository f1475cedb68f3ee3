/*
 * Checks a plug-in manifest and writes a readable account of it to a stream. checkManifest makes
 * sure the path is a regular file, parses it, prints one line for each key of the table, then the
 * settings outside the table, and last the problems gathered on the way. The rule for plugin_id
 * lives in pluginIdProblem, which works on a parsed manifest by itself and can be used without the
 * full check.
 */
#include "sim/cli/ManifestCheck.h"

#include <sys/stat.h>

#include <vector>

namespace sim::cli {
namespace {

struct Key {
    const char* name;
    bool required;
    // The value is kept out of the output; only its length is printed.
    bool secret;
    const char* use;
};

// The settings the SDK reads from the manifest.
const Key kKeys[] = {
    {"plugin_id", true, false, "the plug-in's id in every call to the router"},
    {"sdk_token", true, true, "proves the plug-in in capability checks"},
    {"name", false, false, "the plug-in's name"},
    {"control_url", false, false, "the plug-in's control page"},
};

// Gives the type with its article, ready to follow "is" in a message. The default covers strings,
// the type the SDK's keys need.
std::string typeName(const libconfig::Setting& setting) {
    switch (setting.getType()) {
        case libconfig::Setting::TypeInt:
        case libconfig::Setting::TypeInt64:
            return "an integer";
        case libconfig::Setting::TypeFloat:
            return "a number";
        case libconfig::Setting::TypeBoolean:
            return "a boolean";
        case libconfig::Setting::TypeGroup:
            return "a group";
        case libconfig::Setting::TypeArray:
        case libconfig::Setting::TypeList:
            return "a list";
        default:
            return "a text";
    }
}

// A number as it was written, for the line that quotes it.
std::string numberText(const libconfig::Setting& setting) {
    switch (setting.getType()) {
        case libconfig::Setting::TypeInt:
            return std::to_string(static_cast<int>(setting));
        case libconfig::Setting::TypeInt64:
            return std::to_string(static_cast<long long>(setting));
        default:
            return std::to_string(static_cast<double>(setting));
    }
}

}  // namespace

// Returns the empty string when the id is usable, otherwise a sentence that says what is wrong.
// The order matters: the id must exist before it is looked up, and be a string before c_str is
// called on it.
std::string pluginIdProblem(const libconfig::Config& manifest) {
    const libconfig::Setting& root = manifest.getRoot();
    if (!root.exists("plugin_id")) {
        return "the manifest names no plugin_id: the SDK finds no plug-in id (add "
               "plugin_id = \"my-plugin\";)";
    }
    const libconfig::Setting& id = root["plugin_id"];
    if (id.getType() != libconfig::Setting::TypeString) {
        // The hint repeats a number the user wrote: plugin_id = 42 leads to the advice plugin_id =
        // "42". For a boolean, a group or a list there is no text to repeat, so an example name
        // stands in.
        std::string value = id.isNumber() ? numberText(id) : "my-plugin";
        return "the manifest's plugin_id is " + typeName(id) +
               ", no text: the SDK finds no plug-in id (write it in double quotes: plugin_id = \"" +
               value + "\";)";
    }
    if (std::string(id.c_str()).empty()) return "the manifest's plugin_id is the empty text";
    return "";
}

// Returns 0 when no problem was found, 1 when the manifest parses but has problems, and 2 when it
// can't be read or parsed.
int checkManifest(const std::string& path, std::ostream& out) {
    struct stat file {};
    // Tested before the parser sees the path, so that a directory or a missing file gets a message
    // of its own. stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        out << path << ": not a file (a manifest is a libconfig text file)\n";
        return 2;
    }
    libconfig::Config manifest;
    try {
        manifest.readFile(path.c_str());
    } catch (const libconfig::ParseException& error) {
        out << path << ":" << error.getLine() << ": not libconfig text: " << error.getError()
            << "\n";
        return 2;
    } catch (const libconfig::FileIOException&) {
        out << path << ": cannot be read\n";
        return 2;
    }
    const libconfig::Setting& root = manifest.getRoot();
    std::vector<std::string> problems;
    // Put in the list before the loop, so a plugin_id problem is printed first. The loop skips
    // this key when it gathers problems, or the same fault would be listed twice.
    std::string idProblem = pluginIdProblem(manifest);
    if (!idProblem.empty()) problems.push_back(idProblem);
    for (const Key& key : kKeys) {
        std::string line = std::string(key.name) + ": ";
        if (!root.exists(key.name)) {
            line += "not set";
            // An optional key that is absent is just shown as not set and doesn't change the
            // result.
            if (key.required && std::string(key.name) != "plugin_id") {
                problems.push_back(std::string("the manifest has no ") + key.name + " (" + key.use +
                                   ")");
            }
        } else if (root[key.name].getType() != libconfig::Setting::TypeString) {
            line += typeName(root[key.name]) + ": the SDK reads it as not set";
            // A wrong type counts as a problem for optional keys too: name = 5 makes the check
            // return 1, while leaving name out does not.
            if (std::string(key.name) != "plugin_id") {
                problems.push_back(std::string("the manifest's ") + key.name + " is " +
                                   typeName(root[key.name]) +
                                   ", no text: write it in double quotes");
            }
        } else if (key.secret) {
            line += "set, " + std::to_string(std::string(root[key.name].c_str()).size()) +
                    " characters (not shown)";
        } else {
            line += std::string("\"") + root[key.name].c_str() + "\"";
        }
        out << line << "  (" << key.use << ")\n";
    }
    // Goes over the top-level settings only. One that is not in the table, such as a misspelt key,
    // is pointed out but is no problem by itself.
    for (int index = 0; index < root.getLength(); ++index) {
        std::string name = root[index].getName();
        bool known = false;
        for (const Key& key : kKeys) known = known || name == key.name;
        if (!known) out << name << ": not read by the SDK\n";
    }
    for (const std::string& problem : problems) out << "problem: " << problem << "\n";
    out << (problems.empty() ? "the manifest is fine\n"
                             : std::to_string(problems.size()) + " problem(s)\n");
    return problems.empty() ? 0 : 1;
}

}  // namespace sim::cli
