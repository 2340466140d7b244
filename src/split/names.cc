// The names a split has made in its folder, and what answers to a name
// there: what stood in the folder, as the host looks, or a file that this
// split is making or has named. Names are compared as the host's file
// system compares them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "split/newfiles.h"
#include "split/writer.h"
#include "support/fileops.h"

namespace {

// The names the split has made, folded, as hashes: sorted, and a short
// tail not yet sorted in. A name that hashes like none of them is none
// of them, and the host's first look at the folder answers for it.
struct NamesMade {
  std::vector<uint32_t> sorted;
  std::vector<uint32_t> tail;
};

NamesMade g_names;

uint32_t Hash(const std::string& folded) {
  uint32_t h = 2166136261u;
  for (unsigned char c : folded) h = (h ^ c) * 16777619u;
  return h;
}

bool MadeHere(uint32_t h) {
  if (std::binary_search(g_names.sorted.begin(), g_names.sorted.end(), h))
    return true;
  return std::find(g_names.tail.begin(), g_names.tail.end(), h) !=
         g_names.tail.end();
}

void NoteHash(uint32_t h) {
  g_names.tail.push_back(h);
  if (g_names.tail.size() < 1024) return;
  std::sort(g_names.tail.begin(), g_names.tail.end());
  size_t middle = g_names.sorted.size();
  g_names.sorted.insert(g_names.sorted.end(), g_names.tail.begin(),
                        g_names.tail.end());
  std::inplace_merge(g_names.sorted.begin(), g_names.sorted.begin() + middle,
                     g_names.sorted.end());
  g_names.tail.clear();
}

bool MadeAndUnnamed(const Batch& batch, const std::string& folded) {
  for (const NewFile& f : batch.files)
    if (!f.named && f.folded == folded) return true;
  return false;
}

// A file of the batches in hand that is made and has not taken its name.
bool BeingMade(const std::string& folded) {
  const Writer& w = g_writer;
  return MadeAndUnnamed(w.making, folded) ||
         (w.flying && MadeAndUnnamed(*w.flying, folded)) ||
         (w.flushed && MadeAndUnnamed(*w.flushed, folded));
}

}  // namespace

void ForgetNamesMade() {
  g_names.sorted.clear();
  g_names.tail.clear();
}

void NoteMade(NewFile& file) {
  file.folded = HostFoldCase(file.file.name);
  NoteHash(Hash(file.folded));
}

NameAnswer AskName(const std::string& name) {
  std::string match;
  HostInFolder found = HostFindInFolder(name, false, &match);
  if (found == HostInFolder::kAbsent) {
    // A name like one this split made: one of the batches in hand, one
    // already named (then the folder says which), or only a like hash.
    std::string folded = HostFoldCase(name);
    if (!MadeHere(Hash(folded))) return NameAnswer::kFree;
    if (BeingMade(folded)) return NameAnswer::kTaken;
    found = HostFindInFolder(name, true, &match);
  }
  switch (found) {
    case HostInFolder::kAbsent:
      return NameAnswer::kFree;
    case HostInFolder::kAmbiguous:
      return NameAnswer::kRefused;
    case HostInFolder::kFound:
      break;
  }
  // The source itself, under its own name or another: a probe that opened
  // it to write would break its own lease.
  if (HostStatInFolder(match).id == g_writer.source_read.id)
    return NameAnswer::kTaken;
  File probe;
  probe.name = name;
  if (HostOpenInFolder(match, &probe.fd) != 0) return NameAnswer::kRefused;
  Close(probe);
  return NameAnswer::kTaken;
}
