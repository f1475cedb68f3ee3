/*
 * Gathers measurements and the comparisons to draw from them, and joins the two only when a report
 * is written. A comparison stores either finished values or just the places to look them up, so it
 * may be registered before its benchmark has run. Both writers resolve the rows afresh, then
 * derive ratio and verdict from the same helpers, so table and JSON agree. Results must be
 * recorded before a writer is called, or their rows have no value. Rows, notes and results live in
 * function-local statics that no lock guards.
 */
#include "bench/support/Report.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace bench {

namespace {

// A source that is set gets looked up when reporting; without one, the value beside it is used as
// given. NAN stands for a value that is not known.
struct Row {
    std::string section;
    std::string figure;
    std::optional<Source> figureSource;
    double figureValue = NAN;
    std::string baseline;
    std::optional<Source> baselineSource;
    double baselineValue = NAN;
    std::string unit;
    Bound bound;
};

struct Results {
    double microseconds = NAN;
    std::map<std::string, double> counters;
};

// This and the two stores below are built on first use, so static initializers in other files can
// add to them.
std::vector<Row>& rows() {
    static std::vector<Row> instance;
    return instance;
}
std::map<std::string, std::vector<std::string>>& notes() {
    static std::map<std::string, std::vector<std::string>> instance;
    return instance;
}
std::map<std::string, Results>& results() {
    static std::map<std::string, Results> instance;
    return instance;
}

// An empty counter name asks for the time. An unknown benchmark or counter gives NAN instead of an
// error, and find() is used because operator[] would add empty entries that writeJson() would then
// list.
double lookUp(const Source& source) {
    auto found = results().find(source.benchmark);
    if (found == results().end()) return NAN;
    if (source.counter.empty()) return found->second.microseconds;
    auto counter = found->second.counters.find(source.counter);
    return counter == found->second.counters.end() ? NAN : counter->second;
}

// Rows with their values resolved, sections in name order, rows in order of registration.
std::vector<Row> resolved() {
    // Works on a copy, so the registered rows keep their sources and a later report can pick up
    // newer results.
    std::vector<Row> all = rows();
    for (Row& row : all) {
        if (row.figureSource) row.figureValue = lookUp(*row.figureSource);
        if (row.baselineSource) row.baselineValue = lookUp(*row.baselineSource);
    }
    // The sort must be stable: only sections are compared, and rows of one section have to keep
    // their order.
    std::stable_sort(all.begin(), all.end(),
                     [](const Row& a, const Row& b) { return a.section < b.section; });
    return all;
}

// A baseline of 0 gives NAN as a missing value does, so infinity never reaches the report.
double ratioOf(const Row& row) {
    if (std::isnan(row.figureValue) || std::isnan(row.baselineValue) || row.baselineValue == 0)
        return NAN;
    return row.figureValue / row.baselineValue;
}

// "ok", "MISS" or "" against the row's bound.
const char* verdict(const Row& row, double ratio) {
    // A limit of 0 means there is none, and a row without limits is not judged.
    if (row.bound.maxRatio == 0 && row.bound.minRatio == 0) return "";
    // A row with a limit but no ratio counts as missed, so a benchmark that did not run cannot
    // pass unnoticed.
    if (std::isnan(ratio)) return "MISS";
    // The limits themselves still pass. With a maximum of 1.5, a ratio of 1.2 is ok and 1.6 is a
    // miss.
    if (row.bound.maxRatio != 0 && ratio > row.bound.maxRatio) return "MISS";
    if (row.bound.minRatio != 0 && ratio < row.bound.minRatio) return "MISS";
    return "ok";
}

// Rounded for display only: a maximum of 1.126 prints as "<=1.13", while the verdict uses the
// exact number. Without a limit the text is empty.
std::string target(const Row& row) {
    char text[32] = "";
    if (row.bound.maxRatio != 0) std::snprintf(text, sizeof text, "<=%.2f", row.bound.maxRatio);
    if (row.bound.minRatio != 0) std::snprintf(text, sizeof text, ">=%.2f", row.bound.minRatio);
    return text;
}

// Keeps about three significant digits for small numbers: 1.234 prints as 1.23 and 12.34 as 12.3.
// From 1000 up the decimals go, so 1234.6 prints as 1235.
std::string value(double number, const std::string& unit) {
    if (std::isnan(number)) return "n/a";
    char text[48];
    // Only microseconds change unit, and only from 10000 up: 12345 us becomes "12.3 ms".
    if (unit == "us" && number >= 10000) {
        std::snprintf(text, sizeof text, "%.1f ms", number / 1000);
    } else if (std::fabs(number) >= 1000 || number == std::floor(number)) {
        std::snprintf(text, sizeof text, "%.0f %s", number, unit.c_str());
    } else if (std::fabs(number) >= 10) {
        std::snprintf(text, sizeof text, "%.1f %s", number, unit.c_str());
    } else {
        std::snprintf(text, sizeof text, "%.2f %s", number, unit.c_str());
    }
    return text;
}

}  // namespace

// Nothing is looked up here, so a misspelt benchmark name shows only later, as "n/a" in the
// report.
void compare(const std::string& section, const std::string& figure, Source figureSource,
             const std::string& baseline, Source baselineSource, const std::string& unit,
             Bound bound) {
    Row row;
    row.section = section;
    row.figure = figure;
    row.figureSource = std::move(figureSource);
    row.baseline = baseline;
    row.baselineSource = std::move(baselineSource);
    row.unit = unit;
    row.bound = bound;
    rows().push_back(std::move(row));
}

// Both sources stay empty, which makes resolved() leave these values alone.
void measured(const std::string& section, const std::string& figure, double value,
              const std::string& baseline, double baselineValue, const std::string& unit,
              Bound bound) {
    Row row;
    row.section = section;
    row.figure = figure;
    row.figureValue = value;
    row.baseline = baseline;
    row.baselineValue = baselineValue;
    row.unit = unit;
    row.bound = bound;
    rows().push_back(std::move(row));
}

// Notes appear in the printed table only, beneath the last row of their section; a section without
// rows does not show them.
void note(const std::string& section, const std::string& text) { notes()[section].push_back(text); }

// A second record under the same name replaces the first, counters included.
void record(const std::string& benchmark, double microseconds,
            const std::map<std::string, double>& counters) {
    results()[benchmark] = Results{microseconds, counters};
}

void printTable(FILE* out) {
    const std::vector<Row> all = resolved();
    std::string section;
    int misses = 0;
    // Reads `section` by reference, so it must run before the name changes to the next section.
    auto closeSection = [&] {
        for (const std::string& line : notes()[section])
            std::fprintf(out, "    %s\n", line.c_str());
    };
    for (const Row& row : all) {
        // Rows arrive sorted by section, so a changed name is enough to start a new heading.
        if (row.section != section) {
            if (!section.empty()) closeSection();
            section = row.section;
            std::fprintf(out, "\n(%s)\n  %-44s %12s   %-38s %12s %8s %7s\n", section.c_str(),
                         "figure", "value", "baseline", "value", "ratio", "target");
        }
        const double ratio = ratioOf(row);
        const char* mark = verdict(row, ratio);
        // Wrapped in a string so that the text is compared, not the pointers.
        if (std::string(mark) == "MISS") ++misses;
        char ratioText[16] = "n/a";
        if (!std::isnan(ratio)) std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
        std::fprintf(out, "  %-44s %12s   %-38s %12s %8s %7s %s\n", row.figure.c_str(),
                     value(row.figureValue, row.unit).c_str(), row.baseline.c_str(),
                     value(row.baselineValue, row.unit).c_str(), ratioText, target(row).c_str(),
                     mark);
    }
    // No later row closes the last section, so its notes are printed here. With no rows at all
    // there is nothing to close.
    if (!section.empty()) closeSection();
    std::fprintf(out,
                 "\nratio = figure / baseline, medians over repetitions; %d target(s) missed\n",
                 misses);
    std::fflush(out);
}

bool writeJson(const std::string& path) {
    json_object* document = json_object_new_object();
    json_object* list = json_object_new_array();
    // JSON has no NaN, so a missing value is written as null, which json-c represents by a null
    // pointer.
    auto number = [](double value) {
        return std::isnan(value) ? nullptr : json_object_new_double(value);
    };
    for (const Row& row : resolved()) {
        json_object* entry = json_object_new_object();
        // Adding a value hands its ownership to the object or array that receives it, so the
        // pieces are not released one by one.
        json_object_object_add(entry, "section", json_object_new_string(row.section.c_str()));
        json_object_object_add(entry, "figure", json_object_new_string(row.figure.c_str()));
        json_object_object_add(entry, "value", number(row.figureValue));
        json_object_object_add(entry, "baseline", json_object_new_string(row.baseline.c_str()));
        json_object_object_add(entry, "baseline_value", number(row.baselineValue));
        json_object_object_add(entry, "unit", json_object_new_string(row.unit.c_str()));
        json_object_object_add(entry, "ratio", number(ratioOf(row)));
        // An unset limit is left out rather than written as 0, which a reader could take for a
        // real limit.
        if (row.bound.maxRatio != 0)
            json_object_object_add(entry, "max_ratio", json_object_new_double(row.bound.maxRatio));
        if (row.bound.minRatio != 0)
            json_object_object_add(entry, "min_ratio", json_object_new_double(row.bound.minRatio));
        const char* mark = verdict(row, ratioOf(row));
        // Rows without a limit get no verdict key at all.
        if (*mark) json_object_object_add(entry, "verdict", json_object_new_string(mark));
        json_object_array_add(list, entry);
    }
    json_object_object_add(document, "rows", list);
    json_object* medians = json_object_new_object();
    // Lists every recorded result, including those no row refers to, in name order because the map
    // is sorted.
    for (const auto& [name, result] : results()) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "real_time_us", number(result.microseconds));
        for (const auto& [counter, value] : result.counters)
            json_object_object_add(entry, counter.c_str(), number(value));
        json_object_object_add(medians, name.c_str(), entry);
    }
    json_object_object_add(document, "benchmarks", medians);
    const bool written =
        json_object_to_file_ext(path.c_str(), document, JSON_C_TO_STRING_PRETTY) == 0;
    // Releases the whole tree through its root, whether or not the file could be written.
    json_object_put(document);
    return written;
}

}  // namespace bench
