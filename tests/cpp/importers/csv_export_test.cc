// The CSV importer: records, header aliases and the value rules of each column. Expected
// values are worked out by hand from the importer's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_test_support.h"
#include "importers/internal/export_readers.h"

namespace quarvel {
namespace {

using testing::expect_trial_fields;
using testing::import_trials;

TEST(CsvRecord, SplitsFields) {
  const struct {
    const char* line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {"\"\"", {""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      // Quotes switch anywhere in a field and are dropped.
      {"ab\"c,d\"e,f", {"abc,de", "f"}},
      // Quoted white space is trimmed like any other; tabs and no-break spaces too.
      {" \"  x  \" ,\t y\t", {"x", "y"}},
      {"\xC2\xA0z\xC2\xA0", {"z"}},
      // An unclosed quote runs to the end of the line.
      {"\"a,b", {"a,b"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(parse_csv_record(row.line), row.fields);
  }
}

TEST(CsvHeader, NormalisesAndFindsColumns) {
  const std::pair<const char*, const char*> names[] = {
      {"Cost (USD)", "costusd"},
      {"prompt_tokens", "prompttokens"},
      {"Prompt Tokens", "prompttokens"},
      {"MODEL-name", "modelname"},
      // Full Unicode lower-casing: KELVIN SIGN lowers to "k"; "İ" to "i" and a combining dot.
      {"TAS\u212A_ID", "taskid"},
      {"\u0130D", "id"},
      {"Модель", ""},
  };
  for (const auto& [name, normalized] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(normalize_csv_header(name), normalized);
  }

  const std::vector<std::string> headers = {"id", "config", "x", "config"};
  const std::string_view config_aliases[] = {"config_id", "configid", "config", "id"};
  // An earlier alias wins over a column further left; the leftmost equal header is taken.
  EXPECT_EQ(find_csv_column(config_aliases, headers), 1u);
  const std::string_view unknown[] = {"model"};
  EXPECT_EQ(find_csv_column(unknown, headers), std::nullopt);
  const std::string_view spelled[] = {"Config"};
  EXPECT_EQ(find_csv_column(spelled, headers), 1u);
}

TEST(CsvTrials, TwoLineExample) {
  std::vector<EvalTrial> trials = import_trials(
      "model,passed,cost\ngpt-4o,yes,0.01\nclaude-3-haiku,0,0.002\n", InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 2u);
  expect_trial_fields(trials[0], R"({"model":"gpt-4o","configId":"gpt-4o","configName":"gpt-4o",
      "provider":"custom","passed":true,"costUsd":0.01,"trialId":"csv-row-1","taskId":null,
      "durationMs":null,"promptTokens":null,"completionTokens":null,"promptVersion":null,
      "metadata":null})");
  expect_trial_fields(trials[1], R"({"model":"claude-3-haiku","passed":false,"costUsd":0.002,
      "trialId":"csv-row-2","provider":"custom"})");
}

// Each row: a header line and one data line; the fields of the one trial.
TEST(CsvTrials, ColumnRules) {
  const struct {
    const char* header;
    const char* line;
    const char* expected;
  } cases[] = {
      // Passed words, lower-cased after trimming.
      {"model,passed", "m,TRUE", R"({"passed":true})"},
      {"model,pass", "m,Pass", R"({"passed":true})"},
      {"model,success", "m,  yes  ", R"({"passed":true})"},
      {"model,is_success", "m,1", R"({"passed":true})"},
      {"model,passed", "m,PASSED", R"({"passed":true})"},
      {"model,passed", "m,y", R"({"passed":false})"},
      {"model,passed", "m,ok", R"({"passed":false})"},
      {"model,passed", "m,2", R"({"passed":false})"},
      {"model,passed", "m,passed!", R"({"passed":false})"},
      // Cost: a number prefix, else 0.
      {"model,cost", "m,$0.05", R"({"costUsd":0})"},
      {"model,cost", "m,0.05 USD", R"({"costUsd":0.05})"},
      {"model,Cost (USD)", "m,1e-3", R"({"costUsd":0.001})"},
      {"model,spend", "m,", R"({"costUsd":0})"},
      {"model,total_cost,cost", "m,9,2", R"({"costUsd":2})"},
      // Duration in milliseconds; 0 and unreadable values give none.
      {"model,duration", "m,0", R"({"durationMs":null})"},
      {"model,duration_ms", "m,1.5s", R"({"durationMs":1.5})"},
      {"model,latency", "m,250", R"({"durationMs":250})"},
      {"model,latency_ms", "m,fast", R"({"durationMs":null})"},
      // Token counts: an integer prefix; 0 and unreadable values give none.
      {"model,prompt_tokens", "m,\"1,200\"", R"({"promptTokens":1})"},
      {"model,Input Tokens", "m,1200.9", R"({"promptTokens":1200})"},
      {"model,output_tokens,cachedTokens,reasoning_tokens", "m,0,-3,x",
       R"({"completionTokens":null,"cachedTokens":-3,"reasoningTokens":null})"},
      // Names: configuration id and name fall back in a chain; provider to "custom".
      {"config_id,model", ",gpt-4o", R"({"configId":"gpt-4o","configName":"gpt-4o"})"},
      {"config,name,model", "c1,,m", R"({"configId":"c1","configName":"c1"})"},
      {"id,config,name", "i,c,n", R"({"configId":"c","configName":"n","model":"model"})"},
      {"model,provider", "m,", R"({"provider":"custom"})"},
      {"model,vendor", "m,azure", R"({"provider":"azure"})"},
      // A prompt version is kept even when empty; a "Prompt" column serves as one.
      {"model,version", "m,", R"({"promptVersion":""})"},
      {"model,Prompt", "m,Say hi", R"({"promptVersion":"Say hi"})"},
      {"model,test_id", "m,t-1", R"({"taskId":"t-1"})"},
      {"model,case_id", "m,", R"({"taskId":null})"},
      {"Example ID,Model Name", "e-1,claude", R"({"taskId":"e-1","model":"claude"})"},
      // A short line leaves later columns unset; extra fields are ignored.
      {"model,passed,cost,duration", "m,true", R"({"passed":true,"costUsd":0,"durationMs":null})"},
      {"model", "m,true,3", R"({"model":"m","passed":false})"},
      // A quoted comma stays in its field.
      {"model,config_name", "\"a,b\",\"x \"\"q\"\"\"", R"({"model":"a,b","configName":"x \"q\""})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.header) + " / " + row.line);
    std::vector<EvalTrial> trials =
        import_trials(std::string(row.header) + "\n" + row.line + "\n", InputFormat::csv);
    ASSERT_EQ(trials.size(), 1u);
    expect_trial_fields(trials[0], row.expected);
  }
}

TEST(CsvTrials, LinesAndNumbering) {
  const struct {
    const char* text;
    std::vector<std::string> trial_ids;
  } cases[] = {
      {"", {}},
      {"model,cost", {}},
      {"\n\n  \n", {}},
      {"model,cost\n\n \n", {}},
      // Blank lines are not counted.
      {"model\n\na\n  \r\nb", {"csv-row-1", "csv-row-2"}},
      // A line of one empty quoted field is skipped but keeps its number; so is a line whose
      // every field is empty, quoted or not (the empty rows a spreadsheet exports).
      {"model\n\"\"\nb\n", {"csv-row-2"}},
      {"model\n , \nb\n", {"csv-row-2"}},
      {"model,passed,cost_usd\ngpt-4o,yes,0.01\n,,\n,,\n", {"csv-row-1"}},
      {"model,passed\n\"\", \" \" ,\r\n,,,,\nb,yes\n", {"csv-row-3"}},
      {"model,passed\na,\n,yes\n", {"csv-row-1", "csv-row-2"}},
      // Empty rows above the header are left out, uncounted, as blank lines there are.
      {",,\n,,\nmodel,passed,cost_usd\ngpt-4o,yes,0.01\n", {"csv-row-1"}},
      {"\"\", \" \"\r\n\n,\n\"\n\"\nmodel\n,\na\n", {"csv-row-2"}},
      {",,\n,,\n", {}},
      {",,\nmodel,cost\n", {}},
      // CRLF reads like LF; a lone carriage return does not end a line.
      {"model,cost\r\na,1\r\nb,2\r\n", {"csv-row-1", "csv-row-2"}},
      {"model,cost\ra,1\rb,2\n", {}},
      {"model,cost\na,1\rb,2\n", {"csv-row-1"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    std::vector<EvalTrial> trials = import_trials(row.text, InputFormat::csv);
    std::vector<std::string> ids;
    for (const EvalTrial& trial : trials) ids.push_back(trial.trial_id.value_or("?"));
    EXPECT_EQ(ids, row.trial_ids);
  }
  // A lone carriage return stays inside the line: "1\rb" is the cost field, read as 1.
  std::vector<EvalTrial> trials = import_trials("model,cost\na,1\rb,2\n", InputFormat::csv);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"model":"a","costUsd":1})");
  // Detected as a table, empty rows on top and all.
  trials = import_trials(",,\n,,\nmodel,passed,cost_usd\ngpt-4o,yes,0.01\n",
                         InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"model":"gpt-4o","passed":true,"costUsd":0.01})");
}

// A quoted field may hold line feeds: records end at line feeds outside quotes, and trial ids
// count records.
TEST(CsvTrials, QuotedFieldsSpanLines) {
  const struct {
    const char* text;
    std::vector<std::pair<const char*, const char*>> trials;  // trial id, fields to check
  } cases[] = {
      {"model,name\ngpt-4o,\"line one\nline two\"\nclaude,x\n",
       {{"csv-row-1", R"({"model":"gpt-4o","configName":"line one\nline two"})"},
        {"csv-row-2", R"({"model":"claude","configName":"x"})"}}},
      // A header may span lines too; "model\nname" normalises to "modelname".
      {"\"model\nname\",cost\nm,1\n", {{"csv-row-1", R"({"model":"m","costUsd":1})"}}},
      // Doubled quotes and carriage returns inside the quotes stay in the field.
      {"model,name\nm,\"say \"\"hi\"\"\nthere\"\n",
       {{"csv-row-1", R"({"configName":"say \"hi\"\nthere"})"}}},
      {"model,name\r\nm,\"a\r\nb\"\r\nn,c\r\n",
       {{"csv-row-1", R"({"configName":"a\r\nb"})"}, {"csv-row-2", R"({"model":"n"})"}}},
      // Blank lines inside quotes are part of the field; the field is trimmed.
      {"model,name\nm,\"\n\n\"\nn,x\n",
       {{"csv-row-1", R"({"model":"m","configName":"m"})"}, {"csv-row-2", R"({"model":"n"})"}}},
      // A record of one empty field is skipped, and keeps its number.
      {"model\n\"\n\"\nb\n", {{"csv-row-2", R"({"model":"b"})"}}},
      // A quote that never closes leaves the rest of the text to be read line by line.
      {"model,cost\na,\"1\nb,2\nc,3\n",
       {{"csv-row-1", R"({"model":"a","costUsd":1})"}, {"csv-row-2", R"({"model":"b"})"},
        {"csv-row-3", R"({"model":"c","costUsd":3})"}}},
      {"model,name\na,\"x\ny\"\nb,\"z\nc,w\n",
       {{"csv-row-1", R"({"model":"a","configName":"x\ny"})"},
        {"csv-row-2", R"({"model":"b","configName":"z"})"},
        {"csv-row-3", R"({"model":"c","configName":"w"})"}}},
      // Quotes inside a field open and close there too, so two stray ones join their lines.
      {"model\na\"\nb\"\nc\n",
       {{"csv-row-1", R"({"model":"a\nb"})"}, {"csv-row-2", R"({"model":"c"})"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    std::vector<EvalTrial> trials = import_trials(row.text, InputFormat::csv);
    ASSERT_EQ(trials.size(), row.trials.size());
    for (std::size_t i = 0; i < trials.size(); ++i) {
      EXPECT_EQ(trials[i].trial_id, row.trials[i].first);
      expect_trial_fields(trials[i], row.trials[i].second);
    }
  }
}

// A table whose header names none of the known columns holds no trial: with records under it,
// it is refused (each record would be a trial of defaults alone); a header alone, or one over
// records that are skipped, gives no trials. One known column is enough, whatever the others.
TEST(CsvTrials, AHeaderOfNoKnownColumnIsRefused) {
  const struct {
    const char* text;
    int trials;  // -1: refused
  } cases[] = {
      {"body,language\nHello,French\n", -1},
      {"Traceback (most recent call last):\n  File \"x.py\", line 1\n", -1},
      {"model;passed;cost_usd\ngpt-4o;yes;0,01\n", -1},
      {"\"model\npassed\",x\na,b\n", -1},  // one header, "model\npassed", spanning lines
      {"\xEF\xBB\xBF\nbody\nHello\n", -1},
      {"body,language\n", 0},
      {"body,language\n\"\"\n\n\"\n\"\n", 0},
      {"body,language\n,\n \"\",\"\"\n", 0},
      // Above the header, empty rows are no header of their own.
      {",,\n\"\"\nbody,language\nHello,French\n", -1},
      {",,\n\"\"\nbody,model\nHello,a\n", 1},
      {"body,language,Model Name\nHello,French,a\n", 1},
      {"\"x\ny\",TASK-ID\na,b\nc,d\n", 2},
      // Header fields as the record parser reads them: quotes dropped, a doubled quote one
      // quote, a quoted comma inside its field; lower-cased in full Unicode.
      {"\"mo\"\"del\",x\na,b\n", 1},
      {"\"a,model\",x\na,b\n", -1},
      {"x,  \"Cost (USD)\"  \na,1\n", 1},
      {"TAS\u212A_ID,x\na,b\n", 1},
      {"completion_tokens_total,x\na,b\n", -1},
      // A byte-order mark is no part of the header, even on a line of its own.
      {"\xEF\xBB\xBF\nmodel\na\n", 1},
      // Blank lines before the header; a quoted header field that closes on a later line; one
      // that never closes, which leaves the header its first line alone.
      {" \t\r\n\nx,model\na,b\n", 1},
      {"x,\"y\n\",model\na,b\n", 1},
      {"x,\"\nmodel\n", -1},
      {"x,\"model\na,b\n", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::vector<EvalTrial>> trials = parse_csv_export(row.text);
    if (row.trials < 0) {
      ASSERT_FALSE(trials.ok()) << trials->size() << " trials";
      EXPECT_EQ(trials.error().message, kUnknownColumnsRefusal);
    } else {
      ASSERT_TRUE(trials.ok()) << trials.error().message;
      EXPECT_EQ(trials->size(), static_cast<std::size_t>(row.trials));
    }
  }
}

// A text that opens with "[" or "{" and does not parse as JSON is a table only when its first
// non-blank line has a header's shape and names a known column: the bracket closes within the
// first field, no field holds another bracket, a single quote, "//" or "/*", and a double quote
// only quotes a whole field. A line of JSON, JSON5 or a Python literal has not.
TEST(CsvHeader, ABracketedHeaderOpensTheText) {
  const struct {
    const char* text;
    bool header;
  } cases[] = {
      {"[model],passed,cost_usd\ngpt-4o,yes,0.01\n", true},
      {"{model},passed,cost_usd\ngpt-4o,yes,0.01\n", true},
      {"[model] name,passed,cost_usd\ngpt-4o,yes,0.01\n", true},
      {"[openai:gpt-4.1-mini] Tell me a joke,passed\nhello,yes\n", true},
      {"\xEF\xBB\xBF \r\n\n[ model ],passed\r\na,yes\n", true},
      {"[model],\"cost \"\"usd\"\"\"\na,1\n", true},
      {"[x], \" model \" \na\n", true},
      {"[x],\"a,b\",model\n1,2,3\n", true},  // a comma in quotes splits no field
      // Rows of empty fields above it are skipped, as blank lines are; a line of JSON never
      // is one.
      {",,\n \"\" , \" \"\r\n[model],passed\na,yes\n", true},
      {",,\n{\"model\": \"a\",\n\"passed\": true}\n", false},
      {",,\n,\n", false},
      // No known column.
      {"[openai:gpt-4.1-mini] Say hi,[anthropic:claude] Say hi\nhello,hi\n", false},
      {"[openai:gpt-4.1-mini] Say hi,passing grade\nhello,hi\n", false},
      {"", false},
      {" \n\t\n", false},
      // A header that opens with no bracket is not this rule's.
      {"\"[model]\",\"cost \"\"usd\"\"\"\na,1\n", false},
      {"model,passed\na,yes\n", false},
      // The bracket does not close within the first field.
      {"[\n  model,passed\n]", false},
      {"[model:,passed\na,yes\n", false},
      {"[ // model, passed, cost per trial\n{configId: 'a'}\n]", false},
      {"[1718000000, \"success\", \"gpt-4o\", 0.012]\n[1718000001, \"fail\", \"x\", 0]\n", false},
      {"{model: 'a',\n passed: true}", false},
      {"[model},passed\na,yes\n", false},
      // Another bracket, in the first field or a later one.
      {"[[1, \"model\", true, 0.01],\n[", false},
      {"[[model]],passed\na,yes\n", false},
      {"[model]],passed\na,yes\n", false},
      {"[model] {x},passed\na,yes\n", false},
      {"[openai:gpt-4.1-mini] Say hi to {{name}},passed\nhello,yes\n", false},
      {"[openai:gpt-4.1-mini] Say hi,[anthropic:claude] Say hi,model\nhello,hi,a\n", false},
      {"[x],model,[y]\na,b,c\n", false},
      // A single quote, a comment.
      {"[model],passed,cost_usd  // per trial\na,yes,1\n", false},
      {"[model],passed /* bool */,cost_usd\na,yes,1\n", false},
      {"[model],author's note,passed\na,b,yes\n", false},
      // JSON's own lines: quotes inside a field, or a quoted field that runs past the line.
      {"{\"trialId\": \"t1\", \"model\": \"\"}\n{\"trialId\": \"t2\", \"model\": \"gpt-4o\"}\n", false},
      {"[{\"prompt\": \"\", \"passed\": true},\n]", false},
      {"{\"configId\": \"\xE9\x80\x9A\xE4\xB9\x89\", \"model\": \"a\"}\n{}\n", false},
      {"{\"config\": {\n \"threshold\": 0.5,\n},\n\"trials\": []}", false},
      {"[\"model\",\"passed\"]\n[\"a\",true]\n", false},
      {"[\"a,b\",model\nx,y\n", false},
      {"[x],\"model\"x,passed\na,b,yes\n", false},
      {"[x],\"mo\"del\",passed\na,b,yes\n", false},
      {"[x],\"model\n\",passed\na,b,c\n", false},
      {"\"model\"x,passed\na,yes\n", false},
      {"\"mo\"del\",passed\na,yes\n", false},
      {"\"model\"\",passed\na,yes\n", false},
      {"x,\"model\n\",passed\na,b,c\n", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(opens_with_bracketed_csv_header(row.text), row.header);
  }
}

}  // namespace
}  // namespace quarvel
