#include "files/rel_path.hpp"

#include <vector>

#include "files/data_folder.hpp"

namespace tolva::files {
namespace {

constexpr std::size_t kMaxRelBytes = 400;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> join_rel_path(const std::string& base, std::string_view rel) {
  if (rel.empty() || rel.size() > kMaxRelBytes) return std::nullopt;
  // A NUL would cut the name short at the system call and reach another file.
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  // A root (and so every absolute or network form) and a drive prefix fail.
  if (is_separator(rel.front())) return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !is_separator(rel[end])) ++end;
    std::string_view part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (parts.empty() && end - part.size() == 0) return std::nullopt;  // a leading "."
      continue;
    }
    if (part.back() == '.' || part.find(':') != std::string_view::npos) return std::nullopt;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;

  std::string out = base;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> rel_path(std::string_view rel) { return join_rel_path(data_dir(), rel); }

}  // namespace tolva::files
