// Random operation sequences on a memory table, compared after every step with a plain model:
// the records in insertion order, sorted and filtered on demand. Amount holds a serial number
// unique to each record, so a record is recognised in the table whatever its position.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sysutils.h"
#include "ui/uZMemDataSet.h"

namespace zemlo {
namespace {

// The defaulted equality compares all three fields, Tag included. Exact comparison of the doubles
// is sound because tags are small whole numbers, which a double holds without rounding.
struct TRecord {
  std::int32_t Id;
  std::string Name;
  double Tag;
  bool operator==(const TRecord&) const = default;
};

using TOrder = std::function<int(const TRecord&, const TRecord&)>;

// The difference of two comparisons gives -1, 0 or 1 without subtracting the IDs: 3 against 7 is 0
// - 1 = -1, equal IDs give 0.
int CompareIds(const TRecord& a, const TRecord& b) { return (a.Id > b.Id) - (a.Id < b.Id); }

int CompareNamesIgnoringCase(const TRecord& a, const TRecord& b) {
  return platform::AnsiCompareText(a.Name, b.Name);
}

// The indexes every run may choose, in the order they are defined.
struct TIndexChoice {
  const char* Name;
  const char* Fields;
  TZIndexOptions Options;
  // The model's own statement of the order that Fields and Options ask of the table. The two are
  // kept in step by hand, so a change to one needs the same change in the other.
  TOrder Order;
};

// Built once and never changed, so pointers into it stay valid and can be compared to tell whether
// two choices are the same index. Positions matter too: the table's index definitions are added in
// this order, and one number is used for both lists.
const std::vector<TIndexChoice>& IndexChoices() {
  static const std::vector<TIndexChoice> choices = {
      {"ByID", "ID", {}, CompareIds},
      {"ByIDDesc", "ID", IndexOptions({ixDescending}),
       [](const TRecord& a, const TRecord& b) { return CompareIds(b, a); }},
      {"ByName", "Name", IndexOptions({ixInCaseSensitive}), CompareNamesIgnoringCase},
      {"ByIDName",
       "ID;Name",
       {},
       [](const TRecord& a, const TRecord& b) {
         // The name decides only between equal IDs, and here case counts, unlike in ByName.
         const int byId = CompareIds(a, b);
         return byId != 0 ? byId : platform::AnsiCompareStr(a.Name, b.Name);
       }},
  };
  return choices;
}

// ChooseFilter casts a number from 0 to 2 to this type and uses the value as a position in its
// list of names, so a new mode needs changes there as well.
enum class TFilterMode { Off, EvenIds, NoEvent };

// What the record number must be after a step.
struct TCursorExpectation {
  // Exact compares RecNo, OnRecord compares Tag, and AnyValid asks only that the cursor stand on
  // some presented record. The field that the kind does not use is ignored.
  enum { Exact, OnRecord, AnyValid } Kind = AnyValid;
  int RecNo = 0;
  double Tag = 0;
};

// The reference: records in insertion order, the chosen index and filter.
struct TModel {
  std::vector<TRecord> Records;
  // Null means insertion order; otherwise it points into the list from IndexChoices.
  const TIndexChoice* Index = nullptr;
  TFilterMode Filter = TFilterMode::Off;

  bool Passes(const TRecord& record) const {
    switch (Filter) {
      case TFilterMode::Off:
        return true;
      case TFilterMode::EvenIds:
        return record.Id % 2 == 0;
      case TFilterMode::NoEvent:
        // With the filter on and no handler set, the table is expected to present no records at
        // all.
        return false;
    }
    return false;
  }
  // The presented records in insertion order (their sorting is checked separately).
  std::vector<TRecord> Visible() const {
    std::vector<TRecord> visible;
    std::copy_if(Records.begin(), Records.end(), std::back_inserter(visible),
                 [&](const TRecord& record) { return Passes(record); });
    return visible;
  }
  // The pointer leads into Records, so it holds only until a record is added or erased. Null means
  // that no record carries the tag.
  TRecord* ByTag(double tag) {
    const auto found = std::find_if(Records.begin(), Records.end(),
                                    [&](const TRecord& record) { return record.Tag == tag; });
    return found == Records.end() ? nullptr : &*found;
  }
};

// The locate comparison on names ignores case always; a partial key compares with the
// record's text cut to the key's length.
bool NameMatches(const std::string& name, const std::string& key, bool partial) {
  // A partial key "ab" against the name "ABa" compares with "AB" and matches. A key longer than
  // the name leaves the name whole, and an empty partial key matches every name.
  const std::string cut = partial && key.size() < name.size() ? name.substr(0, key.size()) : name;
  return platform::AnsiCompareText(cut, key) == 0;
}

// Matches restates for the model what Fields, Key and Options ask of the table; Locate relies on
// both describing the same condition.
struct TLocateCase {
  std::string Fields;
  TFieldValue Key;
  TLocateOptions Options;
  std::function<bool(const TRecord&)> Matches;
};

class TModelRun {
 public:
  TModelRun(unsigned seed, bool withIndexes, int buffers)
      : FRandom(seed), FSeed(seed), FBuffers(buffers) {
    // Fields and indexes are defined before the table is opened, and the link is attached to the
    // open table. Without indexes the run differs only in that ChooseIndex can pick nothing but
    // insertion order and Locate has no index to expect.
    FTable.FieldDefs().Add("ID", ftInteger);
    FTable.FieldDefs().Add("Name", ftString, NameSize);
    FTable.FieldDefs().Add("Amount", ftFloat);
    if (withIndexes) {
      for (const TIndexChoice& choice : IndexChoices())
        FTable.IndexDefs().Add(choice.Name, choice.Fields, choice.Options);
    }
    FTable.Open();
    FLink.SetDataSource(&FSource);
    FLink.SetBufferCount(buffers);
  }

  // Runs `steps` random operations; stops at the first disagreement.
  void Run(int steps) {
    // HasFailure covers the whole current test, so a failure reported anywhere below ends the loop
    // before the next step.
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      try {
        // The operation changes both the table and the model and says where the cursor must end
        // up; the comparison comes only after both are changed.
        const TCursorExpectation expected = RandomOperation();
        CheckTable(expected);
      } catch (const std::exception& error) {
        Fail(std::string("exception ") + error.what());
      }
    }
  }

 private:
  static constexpr int NameSize = 16;

  // Gives 0 to count - 1, so count must be at least 1.
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(FRandom); }
  // Twelve values for up to dozens of records make repeated IDs common, while an ID that no record
  // has still turns up for the locates.
  std::int32_t RandomId() { return Pick(12); }
  // Short names over few letters of both cases, so equal, case-equal and prefix names abound.
  std::string RandomName() {
    static constexpr char Letters[] = "aAbB";
    std::string name(Pick(4), ' ');
    for (char& c : name) c = Letters[Pick(4)];
    return name;
  }
  int RecordCount() { return FTable.RecordCount(); }
  TField& Field(const char* name) { return *FTable.FieldByName(name); }
  double CurrentTag() { return Field("Amount").AsFloat(); }
  void Log(const std::string& operation) { FLog.push_back(operation); }

  TCursorExpectation RandomOperation() {
    // Two labels on one operation double its chance: appending comes up in 2 of 13 draws, deleting
    // in 1 of 13.
    switch (Pick(13)) {
      case 0:
      case 1:
        return Add(/*append=*/true);
      case 2:
        return Add(/*append=*/false);
      case 3:
        return EditCurrent();
      case 4:
        return DeleteCurrent();
      case 5:
      case 6:
        return Move();
      case 7:
        return ChooseIndex();
      case 8:
        return ChooseFilter();
      case 9:
      case 10:
        return LocateId();
      case 11:
        return LookupName();
      default:
        return LocateName();
    }
  }

  // Insert goes to the cursor's place in insertion order, which is plain only with neither
  // index nor filter; elsewhere it is an append.
  TCursorExpectation Add(bool append) {
    // Past 40 presented records a deletion takes the place of the addition. This cannot go round
    // in circles, since DeleteCurrent comes back here only when the count is 0.
    if (RecordCount() > 40) return DeleteCurrent();
    // Records the filter hides stay out of reach of Delete: stop adding before they pile up.
    if (FModel.Records.size() > 80) return Move();
    const bool insert = !append && !FModel.Index && FModel.Filter == TFilterMode::Off;
    // Braces evaluate their items from left to right, so the random draws come in a fixed order
    // and a seed repeats its run. The tag is raised before use, so the first record gets 1.
    const TRecord record{RandomId(), RandomName(), ++FLastTag};
    std::ostringstream log;
    log << (insert ? "Insert " : "Append ") << record.Id << " '" << record.Name << "'";
    Log(log.str());
    auto at = FModel.Records.end();
    // The position is taken before Insert is called, while the cursor is still on the old record.
    // RecNo counts from 1: at RecNo 3 the new record goes to begin() + 2, in front of the third.
    // With no records it goes to the end.
    if (insert && RecordCount() > 0) at = FModel.Records.begin() + (FTable.RecNo() - 1);
    insert ? FTable.Insert() : FTable.Append();
    WriteRecord(record);
    FTable.Post();
    FModel.Records.insert(at, record);
    // If the filter hides the new record, the cursor cannot stay on it, and the model makes no
    // claim about where it goes beyond a valid position.
    return FModel.Passes(record) ? TCursorExpectation{TCursorExpectation::OnRecord, 0, record.Tag}
                                 : TCursorExpectation{};
  }

  TCursorExpectation EditCurrent() {
    if (RecordCount() == 0) return Add(true);
    const int recNo = FTable.RecNo();
    // The tag read from the table finds the model's record whatever index or filter is in force.
    TRecord* edited = FModel.ByTag(CurrentTag());
    if (!edited) {
      Fail("the current record is none of the model's");
      return {};
    }
    TRecord& record = *edited;
    record.Id = RandomId();
    record.Name = RandomName();
    Log("Edit RecNo " + std::to_string(recNo) + " to " + std::to_string(record.Id) + " '" +
        record.Name + "'");
    FTable.Edit();
    WriteRecord(record);
    FTable.Post();
    // The new values may move the record under an index, so it is followed by its tag and not by
    // its number.
    if (FModel.Passes(record)) return {TCursorExpectation::OnRecord, 0, record.Tag};
    // The edit made the filter hide the record, so the one after it takes its number, or the last
    // one if there is none after: from RecNo 3 of 3 the cursor goes to min(3, 2) = 2.
    return {TCursorExpectation::Exact, std::min(recNo, RecordCount()), 0};
  }

  TCursorExpectation DeleteCurrent() {
    if (RecordCount() == 0) return Add(true);
    // Number and tag are read before the deletion, because afterwards the cursor is on another
    // record.
    const int recNo = FTable.RecNo();
    const double tag = CurrentTag();
    Log("Delete RecNo " + std::to_string(recNo));
    FTable.Delete();
    std::erase_if(FModel.Records, [&](const TRecord& record) { return record.Tag == tag; });
    return {TCursorExpectation::Exact, std::min(recNo, RecordCount()), 0};
  }

  TCursorExpectation Move() {
    const int count = RecordCount();
    const int recNo = FTable.RecNo();
    switch (Pick(5)) {
      case 0:
        Log("First");
        FTable.First();
        // On an empty table this number is not compared: CheckCursor then asks for -1 whatever the
        // expectation says. The same goes for the other moves.
        return {TCursorExpectation::Exact, 1, 0};
      case 1:
        Log("Last");
        FTable.Last();
        return {TCursorExpectation::Exact, count, 0};
      case 2:
        Log("Next");
        FTable.Next();
        return {TCursorExpectation::Exact, std::min(recNo + 1, count), 0};
      case 3:
        Log("Prior");
        FTable.Prior();
        return {TCursorExpectation::Exact, std::max(recNo - 1, 1), 0};
      default: {
        // Targets run from -1 to count + 1, to try numbers outside the table on both sides. With 4
        // records, -1 and 0 must lead to 1, and 5 to 4. The inner max keeps the bounds of clamp in
        // order when count is 0.
        const int target = Pick(count + 3) - 1;
        Log("RecNo := " + std::to_string(target));
        FTable.SetRecNo(target);
        return {TCursorExpectation::Exact, std::clamp(target, 1, std::max(count, 1)), 0};
      }
    }
  }

  TCursorExpectation ChooseIndex() {
    const int defined = FTable.IndexDefs().Count();
    // -1 stands for no index. With four definitions the choice is -1 to 3; with none, Pick(1) - 1
    // is always -1.
    const int choice = Pick(defined + 1) - 1;
    FModel.Index = choice < 0 ? nullptr : &IndexChoices()[choice];
    const std::string name = FModel.Index ? FModel.Index->Name : "";
    Log("IndexName := '" + name + "'");
    const int recNo = FTable.RecNo();
    FTable.SetIndexName(name);
    // The cursor keeps its number, not its record: the new order may bring a different record to
    // that place.
    return {TCursorExpectation::Exact, recNo, 0};
  }

  // Writing Filtered with its present value refreshes the table, which stays on the current
  // record; a change of the value moves to the first record.
  TCursorExpectation ChooseFilter() {
    const TFilterMode before = FModel.Filter;
    FModel.Filter = static_cast<TFilterMode>(Pick(3));
    static const char* const Names[] = {"off", "even IDs", "on without event"};
    Log(std::string("Filter ") + Names[static_cast<int>(FModel.Filter)]);
    // Taken before the filter is touched, since the refresh must come back to this record; an
    // empty table has none to remember.
    const std::optional<double> current =
        FTable.RecNo() > 0 ? std::optional<double>(CurrentTag()) : std::nullopt;
    const bool same = before == FModel.Filter;
    // A changed mode switches the filter off before the handler is replaced. An unchanged mode
    // that is on skips this, so that the later SetFiltered(true) writes the value already there
    // and tests the refresh.
    if (!same || FModel.Filter == TFilterMode::Off) FTable.SetFiltered(false);
    FTable.OnFilterRecord = nullptr;
    if (FModel.Filter == TFilterMode::EvenIds) {
      // Must accept the same records as TModel::Passes does for this mode.
      FTable.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ID")->AsInteger() % 2 == 0;
      };
    }
    if (FModel.Filter != TFilterMode::Off) FTable.SetFiltered(true);
    if (same && current) return {TCursorExpectation::OnRecord, 0, *current};
    // Reached after a change of mode, or when there was no current record; -1 is the record number
    // of a table that presents nothing.
    return {TCursorExpectation::Exact, FModel.Visible().empty() ? -1 : 1, 0};
  }

  TCursorExpectation LocateId() {
    const std::int32_t id = RandomId();
    Log("Locate ID " + std::to_string(id));
    return Locate({"ID", TFieldValue(std::int64_t{id}), {}, [id](const TRecord& record) {
                     return record.Id == id;
                   }});
  }

  // Lookup reads the found record's Name and leaves the cursor where it was.
  TCursorExpectation LookupName() {
    const std::int32_t id = RandomId();
    Log("Lookup Name by ID " + std::to_string(id));
    const int recNo = FTable.RecNo();
    const TKeyValues result = FTable.Lookup("ID", TFieldValue(std::int64_t{id}), "Name");
    const auto* value = std::get_if<TFieldValue>(&result);
    const auto* name = value ? std::get_if<std::string>(value) : nullptr;
    const std::vector<TRecord> visible = FModel.Visible();
    // Several records may share the ID under different names, so the Name of any presented one is
    // accepted.
    const bool fits = std::any_of(visible.begin(), visible.end(), [&](const TRecord& record) {
      return name ? record.Id == id && record.Name == *name : record.Id == id;
    });
    // A returned name must fit a presented record. Without one, no presented record may have the
    // ID and the result must be a single empty value: for an absent ID 5, fits is false and value
    // holds monostate, which passes.
    if (name ? !fits : (fits || !value || !std::holds_alternative<std::monostate>(*value)))
      Fail("Lookup's result");
    return {TCursorExpectation::Exact, recNo, 0};
  }

  TCursorExpectation LocateName() {
    const std::string key = RandomName();
    TLocateOptions options;
    // The flag goes to the table and the log only. The model matches without regard to case either
    // way, so both settings must give the same answer.
    options[loCaseInsensitive] = Pick(2);
    options[loPartialKey] = Pick(2);
    Log("Locate Name '" + key + "'" + (options[loCaseInsensitive] ? " case-insensitive" : "") +
        (options[loPartialKey] ? " partial" : ""));
    const bool partial = options[loPartialKey];
    return Locate({"Name", TFieldValue(key), options, [key, partial](const TRecord& record) {
                     return NameMatches(record.Name, key, partial);
                   }});
  }

  // The index a locate on these fields searches: the first whose fields start with them.
  const TIndexChoice* FittingIndex(const std::string& fields) {
    for (int i = 0; i < FTable.IndexDefs().Count(); ++i) {
      const std::string indexFields = IndexChoices()[i].Fields;
      // Comparing the text is enough for these lists: "ID" fits ByID first, though ByIDDesc and
      // ByIDName start with it too, and "Name" fits ByName but not "ID;Name".
      if (indexFields.starts_with(fields)) return &IndexChoices()[i];
    }
    return nullptr;
  }

  TCursorExpectation Locate(const TLocateCase& locate) {
    // Kept for the case of no match, where the cursor must stay where it was.
    const int recNo = FTable.RecNo();
    const std::vector<TRecord> visible = FModel.Visible();
    const bool exists = std::any_of(visible.begin(), visible.end(), locate.Matches);
    const bool found = FTable.Locate(locate.Fields, locate.Key, locate.Options);
    if (found != exists) {
      Fail(std::string("Locate found ") + (found ? "a record" : "nothing"));
      return {};
    }
    if (!found) return {TCursorExpectation::Exact, recNo, 0};
    const std::vector<TRecord> presented = ReadPresented();
    // Read after ReadPresented, which moves the cursor through the table and puts it back on the
    // record that Locate found.
    const int at = FTable.RecNo();
    if (at < 1 || at > static_cast<int>(presented.size()) || !locate.Matches(presented[at - 1])) {
      Fail("Locate moved to a record without the key: RecNo " + std::to_string(at));
      return {};
    }
    // A scan, and a search of the current ascending index, find the first of equal keys in
    // the current order.
    const TIndexChoice* fitting = FittingIndex(locate.Fields);
    if (!fitting || (fitting == FModel.Index && !FModel.Index->Options[ixDescending])) {
      const auto first = std::find_if(presented.begin(), presented.end(), locate.Matches);
      // The search cannot run off the end, as the record at the cursor is already known to match.
      // Adding 1 turns the position into a record number.
      return {TCursorExpectation::Exact, static_cast<int>(first - presented.begin()) + 1, 0};
    }
    // Found through an index other than the current one, or a descending one, any of the equal
    // keys is accepted; Matches has already been checked above.
    return {TCursorExpectation::Exact, at, 0};
  }

  // Called between Insert, Append or Edit and the Post that stores the values.
  void WriteRecord(const TRecord& record) {
    Field("ID").SetAsInteger(record.Id);
    Field("Name").SetAsString(record.Name);
    Field("Amount").SetAsFloat(record.Tag);
  }

  // The records in the table's order, read with First/Next; the cursor goes back after.
  std::vector<TRecord> ReadPresented() {
    const int recNo = FTable.RecNo();
    std::vector<TRecord> presented;
    for (FTable.First(); !FTable.Eof(); FTable.Next())
      presented.push_back({Field("ID").AsInteger(), Field("Name").AsString(), CurrentTag()});
    // An empty table has RecNo -1 and no place to go back to.
    if (recNo > 0) FTable.SetRecNo(recNo);
    return presented;
  }

  void CheckTable(const TCursorExpectation& expected) {
    if (testing::Test::HasFailure()) return;
    // The cursor's number and record are read first, because ReadPresented walks the same cursor
    // and a faulty return would otherwise hide where the operation left it.
    const int recNo = FTable.RecNo();
    const double currentTag = recNo > 0 ? CurrentTag() : 0;
    const std::vector<TRecord> presented = ReadPresented();
    std::vector<TRecord> visible = FModel.Visible();
    if (FTable.RecordCount() != static_cast<int>(visible.size())) return Fail("RecordCount");
    if (presented.size() != visible.size()) return Fail("records reached by First/Next");
    CheckRecordsAndOrder(presented, visible);
    CheckCursor(expected, recNo, currentTag, presented);
  }

  // Both lists are taken by value, since the last check sorts them and the caller still needs the
  // presented order for CheckCursor.
  void CheckRecordsAndOrder(std::vector<TRecord> presented, std::vector<TRecord> visible) {
    if (!FModel.Index) {
      if (presented != visible) Fail("order without an index");
      return;
    }
    for (std::size_t i = 1; i < presented.size(); ++i) {
      // Only neighbours are compared, and a result of 0 passes, so records with equal keys may
      // stand in either order.
      if (FModel.Index->Order(presented[i - 1], presented[i]) > 0)
        return Fail("order of " + std::string(FModel.Index->Name) + " at RecNo " +
                    std::to_string(i + 1));
    }
    // Sorting both lists by the unique tag removes the order from the comparison and leaves the
    // question whether the same records with the same values are there.
    const auto byTag = [](const TRecord& a, const TRecord& b) { return a.Tag < b.Tag; };
    std::sort(presented.begin(), presented.end(), byTag);
    std::sort(visible.begin(), visible.end(), byTag);
    if (presented != visible) Fail("records");
  }

  void CheckCursor(const TCursorExpectation& expected, int recNo, double currentTag,
                   const std::vector<TRecord>& presented) {
    const int count = static_cast<int>(presented.size());
    if (count == 0) {
      if (recNo != -1) Fail("RecNo of an empty table: " + std::to_string(recNo));
      return;
    }
    if (recNo < 1 || recNo > count) return Fail("RecNo out of range: " + std::to_string(recNo));
    // The range check above must come first, as it keeps this position inside the list.
    if (presented[recNo - 1].Tag != currentTag) Fail("current record is not the one at RecNo");
    if (expected.Kind == TCursorExpectation::Exact && recNo != expected.RecNo)
      Fail("RecNo " + std::to_string(recNo) + ", expected " + std::to_string(expected.RecNo));
    if (expected.Kind == TCursorExpectation::OnRecord && currentTag != expected.Tag)
      Fail("cursor left the posted record");
  }

  // Reports without throwing or leaving the caller, so callers return by themselves where going on
  // makes no sense. The seed and every operation so far are printed, so the run can be followed
  // from its start.
  void Fail(const std::string& what) {
    std::ostringstream steps;
    for (const std::string& step : FLog) steps << "\n  " << step;
    ADD_FAILURE() << what << "; seed " << FSeed
                  << ", index defined: " << (FTable.IndexDefs().Count() > 0) << ", " << FBuffers
                  << " buffers"
                  << ", operations:" << steps.str();
  }

  std::mt19937 FRandom;
  unsigned FSeed;
  int FBuffers;
  // The source holds the table's address and the link the source's, so this order of declaration
  // matters: members are destroyed in reverse, the link first and the table last.
  TZMemTable FTable;
  // A control's window of records, as a grid keeps one.
  TDataSource FSource{&FTable};
  TDataLink FLink;
  TModel FModel;
  double FLastTag = 0;
  std::vector<std::string> FLog;
};

// Whether indexes are defined, and how many records the control's window holds.
class MemTableModelTest : public testing::TestWithParam<std::tuple<bool, int>> {
 protected:
  // The table collates in the user's locale, read from the environment once per process:
  // one whose collation orders case and prefixes unlike byte order.
  void SetUp() override {
    // Must come before setlocale, which with an empty name takes the locale from the environment;
    // there LC_ALL outranks the other locale variables.
    setenv("LC_ALL", "en_US.UTF-8", /*overwrite=*/1);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
        << "the en_US.UTF-8 locale is missing (scripts/setup.sh makes it)";
  }
};

TEST_P(MemTableModelTest, RandomOperationsAgreeWithTheModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    // Each seed starts with a fresh table and model, and the first seed that fails ends the test.
    TModelRun(seed, std::get<0>(GetParam()), std::get<1>(GetParam())).Run(500);
    if (HasFailure()) return;
  }
}

// Range leaves out its end, so the windows hold 1 to 8 records; with and without indexes that
// makes 16 tests, each of 5 seeds with 500 steps.
INSTANTIATE_TEST_SUITE_P(IndexesDefinedOrNotAndWindows, MemTableModelTest,
                         testing::Combine(testing::Bool(), testing::Range(1, 9)));

}  // namespace
}  // namespace zemlo
