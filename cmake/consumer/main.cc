// Stores two records in a fresh file, reads them back and prints what it found;
// exits 0 only when both came back whole.
#include <cstdint>
#include <cstdio>
#include <string>

#include "quor/quor.h"

struct Note {
  quor::BaseModel Base{};
  std::string Text;
  int64_t Stars = 0;
};

template <>
struct quor::Describe<Note> {
  static quor::RecordDescription Get() {
    return quor::DescribeRecord<Note>("Note", quor::Embed(&Note::Base),
                                      quor::Field("Text", &Note::Text, "32byte"),
                                      quor::Field("Stars", &Note::Stars, "8byte"));
  }
};

// Exits with 2 for a wrong argument count and with 1 for any later failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  quor::Result<quor::DB> db = quor::DB::Open(argv[1]);
  if (!db.ok()) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    return 1;
  }
  quor::Result<quor::Table<Note>> notes = quor::UseTable<Note>(*db, "notes");
  if (!notes.ok()) return 1;
  Note first{.Text = "hello", .Stars = 5};
  Note second{.Text = "world", .Stars = 3};
  if (!notes->Insert(first).ok() || !notes->Insert(second).ok()) return 1;
  // Neither note was given a key, so this expects keys to count from 1 in insertion order.
  // Together with the count of 2 checked below, that calls for a file without earlier notes.
  quor::Result<Note> back = notes->Find(2);
  quor::Result<int64_t> count = notes->Count();
  // The ok() tests come first: || stops at the first true operand, so the values are read only
  // when both results hold one.
  if (!back.ok() || !count.ok() || back->Text != "world" || *count != 2) return 1;
  std::printf("consumer: %lld notes, second is %s\n", static_cast<long long>(*count),
              back->Text.c_str());
  // Closing can fail as well, so the exit code waits for its status even though the line is
  // already printed.
  return db->Close().ok() ? 0 : 1;
}
