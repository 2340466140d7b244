// Every text that the tool shows, in one place.
#ifndef TORVAX_SUPPORT_MESSAGES_H_
#define TORVAX_SUPPORT_MESSAGES_H_

#include <string>

// The usage screen, line by line.
inline constexpr const char* kUsageLines[] = {
    "Quorvin Macro Merge Utility, V1.0 (C) 2026 the torvax project",
    "USAGE:",
    "",
    "  To merge:  TORVAX [/D] [/O output_file] input_file [input_file...]",
    "       If no output_file is specified, then input_file #1 will be used.",
    "       /D will cause the input_files to be deleted",
    "",
    "  To split:  TORVAX /SPLIT input_file",
    "       When splitting a macro library, macro files that already",
    "       exist will NOT be overwritten.",
};

inline constexpr const char* kTooManyInputs = "Too many input files.";

inline std::string InputNotFound(const std::string& name) {
  return "Input file " + name + " not found";
}
inline std::string UnableToReadFrom(const std::string& name) {
  return "Unable to read from " + name;
}
inline std::string UnableToDelete(const std::string& name) {
  return "Unable to delete " + name;
}
inline std::string UnableToOpen(const std::string& name) {
  return "Unable to open " + name;
}
inline std::string UnableToRename(const std::string& name) {
  return "Unable to rename output file to " + name;
}

inline constexpr const char* kUnableToOpenOutput = "Unable to open output file";
inline constexpr const char* kUnableToWriteOutput =
    "Unable to write to output file";
inline constexpr const char* kUnableToOpenInput = "Unable to open input file";
inline constexpr const char* kUnableToReadInput =
    "Unable to read from input file";
inline constexpr const char* kTooManyMacros =
    "Too many macros for one library";
inline constexpr const char* kTooMuchCode =
    "Too much macro code for one library";

// Progress lines.
inline std::string MergingHeadersOf(const std::string& name) {
  return "Merging headers of " + name;
}
inline std::string MergingBulkOf(const std::string& name) {
  return "Merging bulk of " + name;
}
inline std::string Splitting(const std::string& name) {
  return "Splitting " + name;
}
inline std::string Writing(const std::string& name) {
  return "Writing " + name;
}

#endif  // TORVAX_SUPPORT_MESSAGES_H_
