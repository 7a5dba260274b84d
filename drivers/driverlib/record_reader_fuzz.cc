// Manifests of any shape through the record reader, leniently and strictly,
// with records that use every sort of field.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/driverlib/record_reader.h"

namespace {

struct Leaf {
  std::string Name;
  bool Ready = false;
  int64_t Count = 0;
  void Fields(driverlib::RecordFields& f) {
    f.Text("name", &Name);
    f.Bool("ready", &Ready);
    f.Int("count", &Count);
  }
};

struct Manifest {
  std::string Kind;
  std::optional<int64_t> Replicas;
  std::optional<bool> Suspend;
  std::optional<std::string> Target;
  std::vector<std::string> Addresses;
  driverlib::StringTable Data;
  Leaf Spec;
  std::vector<Leaf> Items;
  void Fields(driverlib::RecordFields& f) {
    f.Text("kind", &Kind);
    f.OptionalInt("replicas", &Replicas);
    f.OptionalBool("suspend", &Suspend);
    f.Raw("targetPort", &Target);
    f.TextList("addresses", &Addresses);
    f.TextMap("data", &Data);
    f.Record("spec", &Spec);
    f.List("items", &Items);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)driverlib::ReadLenient<Manifest>(doc);
  Manifest strict;
  (void)driverlib::ReadStrict(doc, &strict);
  util::Result<driverlib::RawTable> top = driverlib::ManifestMembers(doc, "fuzz");
  if (top.ok()) {
    (void)driverlib::ReadLenient<Leaf>(driverlib::RawField(*top, "spec"));
    (void)driverlib::ReadLenientList<Leaf>(driverlib::RawField(*top, "items"));
  }
  return 0;
}
