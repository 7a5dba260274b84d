#include "host/listing.h"

#include <charconv>

#include "util/json.h"

namespace host {
namespace {

void appendInt(std::string* out, int64_t v) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out->append(buf, end);
}

}  // namespace

void Listing::reserve(size_t rows, size_t nameBytes) {
  names_.reserve(nameBytes);
  nameEnds_.reserve(rows);
  sizes_.reserve(rows);
  kindOf_.reserve(rows);
}

void Listing::add(std::string_view name, std::string_view kind, int64_t size) {
  names_.append(name);
  nameEnds_.push_back(names_.size());
  sizes_.push_back(size);
  // Most listings repeat one or two kinds row after row.
  if (lastKind_ >= kinds_.size() || kinds_[lastKind_] != kind) {
    auto it = kindIndex_.find(std::string(kind));
    if (it == kindIndex_.end()) {
      it = kindIndex_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size())).first;
      kinds_.emplace_back(kind);
    }
    lastKind_ = it->second;
  }
  kindOf_.push_back(lastKind_);
}

std::string Listing::handle(size_t i) const {
  std::string out = "hdl-";
  appendInt(&out, firstId_ + static_cast<int64_t>(i));
  return out;
}

Resource Listing::row(size_t i) const {
  return Resource{std::string(name(i)), std::string(kind(i)), sizes_[i], handle(i)};
}

std::vector<Resource> Listing::rows() const {
  std::vector<Resource> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(row(i));
  return out;
}

size_t Listing::jsonSizeHint() const {
  // {"name":"","kind":"","size":-9223372036854775808,"handle":"hdl-9223372036854775807"}
  size_t kindBytes = 0;
  for (const std::string& k : kinds_) kindBytes = std::max(kindBytes, k.size());
  return 2 + names_.size() + size() * (84 + kindBytes);
}

void Listing::appendJSON(std::string* out) const {
  if (empty()) {
    *out += "null";
    return;
  }
  // Each kind is quoted once for every row that carries it.
  std::vector<std::string> kindMembers;
  kindMembers.reserve(kinds_.size());
  for (const std::string& k : kinds_) {
    std::string m = ",\"kind\":";
    json::AppendString(&m, k);
    m += ",\"size\":";
    kindMembers.push_back(std::move(m));
  }
  out->push_back('[');
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out->push_back(',');
    out->append("{\"name\":");
    json::AppendString(out, name(i));
    out->append(kindMembers[kindOf_[i]]);
    appendInt(out, sizes_[i]);
    out->append(",\"handle\":\"hdl-");
    appendInt(out, firstId_ + static_cast<int64_t>(i));
    out->append("\"}");
  }
  out->push_back(']');
}

}  // namespace host
