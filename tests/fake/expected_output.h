// The bytes the tool writes for its fixed texts, as a console or a file receives them: each
// message's own CR LF goes out as 0D 0D 0A. The texts come from expected_texts.txt, which the
// Python tests read too.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// The lines of the text `name`, without their line ends. A missing file or text ends the
// test program: every expectation would be wrong without it.
inline std::vector<std::string> ExpectedTextLines(const std::string& name) {
  std::ifstream file(KESTRUNE_EXPECTED_TEXTS);
  std::vector<std::string> lines;
  bool inText = false;
  bool found = false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inText = line == "[" + name + "]";
      found = found || inText;
    } else if (inText && !line.empty() && line.back() == '|') {
      lines.push_back(line.substr(0, line.size() - 1));
    }
  }
  if (!found) {
    std::cerr << KESTRUNE_EXPECTED_TEXTS << ": no text [" << name << "]\n";
    std::abort();
  }
  return lines;
}

// The text `name` as the tool's output carries it.
inline std::string ExpectedText(const std::string& name) {
  std::string text;
  for (const std::string& line : ExpectedTextLines(name)) text += line + "\r\r\n";
  return text;
}

inline const std::string ExpectedBanner = ExpectedText("banner");
inline const std::string ExpectedUsage = ExpectedText("usage");
inline const std::string ExpectedPrompt = ExpectedText("prompt");
inline const std::string ExpectedInvalid = ExpectedText("invalid");
