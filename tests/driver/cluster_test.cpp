// A merge spread over a cluster's tasks: --shard auto/N from the job runner's index,
// --manifest, and --verify-manifest over the manifests of all tasks.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/service.h"
#include "tests/support/testsupport.h"

namespace quillet {
namespace {

#ifdef QUILLET_EXE

using nlohmann::json;

// Runs the built quillet program through a shell on a seven-record merge and judges it by exit
// status, printed text and the files it leaves. Each test gets its own directory with the template
// and data, and Run starts the program there, so file names in arguments and manifests are
// relative to it. Shard builds on Run to merge one task's share of three, and Lines reads back the
// manifest that share wrote. The tests expect 0 for success, 1 for an unreadable manifest, 2 for
// refused options or indexes and 3 for a manifest set that doesn't match the data.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteTempFile(dir_, "letter.odt", test::ReadFile(test::FixturePath("office-letter.odt")));
    json records = json::array();
    for (int i = 1; i <= 7; ++i) records.push_back({{"firstname", "N" + std::to_string(i)}});
    // Index 3 is record 4, since manifests number records from 1; the others have no surname and
    // so should report it missing.
    records[3]["surname"] = "Four";
    test::WriteTempFile(dir_, "people.json", records.dump());
  }
  // Runs quillet in the directory with `env` set; standard output and error together.
  int Run(const std::string& env, const std::string& args, std::string* out = nullptr) {
    // The runner's variables are unset first, so a test run that is itself a cluster job can't
    // leak its index in; `env` then sets only what the case names. `args` reaches the shell
    // unquoted, so callers quote for themselves, as '{n}.pdf' does.
    return test::RunCommand("cd " + test::ShellQuote(dir_.path()) +
                                " && env -u JOB_COMPLETION_INDEX -u SLURM_ARRAY_TASK_ID -u "
                                "SLURM_ARRAY_TASK_MIN " +
                                env + " " + QUILLET_EXE + " " + args,
                            out);
  }
  int Shard(const std::string& env, const std::string& manifest, std::string* out = nullptr) {
    return Run(
        env,
        "letter.odt --data people.json -o '{n}.pdf' --quiet --shard auto/3 --manifest " + manifest,
        out);
  }
  std::vector<json> Lines(const std::string& manifest) {
    std::vector<json> lines;
    const std::string text = test::ReadFile(dir_.File(manifest));
    size_t start = 0;
    // Only text ended by a newline counts as a line, so an unterminated last line is dropped and
    // an empty file gives no lines.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(json::parse(text.substr(start, end - start)));
    return lines;
  }
  // The framework builds a new fixture for each test, so manifests from one test are not seen by
  // another.
  test::TempDir dir_;
};

TEST_F(ClusterTest, AutoShardTakesTheIndexOfKubernetesOrSlurm) {
  std::string out;
  EXPECT_EQ(Shard("", "m.jsonl", &out), 2);
  EXPECT_NE(out.find("neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set"),
            std::string::npos)
      << out;
  // With three shards the valid indexes are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(Shard("JOB_COMPLETION_INDEX=3", "m.jsonl", &out), 2);
  EXPECT_NE(out.find("beyond 2"), std::string::npos) << out;
  EXPECT_EQ(Shard("JOB_COMPLETION_INDEX=x", "m.jsonl", &out), 2);

  // Kubernetes counts from 0; a Slurm array from its SLURM_ARRAY_TASK_MIN.
  const std::map<std::string, std::vector<int>> cases = {
      {"JOB_COMPLETION_INDEX=0", {1, 4, 7}},
      {"SLURM_ARRAY_TASK_ID=2", {3, 6}},
      {"SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=4", {2, 5}},
      {"JOB_COMPLETION_INDEX=1 SLURM_ARRAY_TASK_ID=2", {2, 5}},
  };
  // Shard i takes the records where (record - 1) % 3 == i: task 5 with minimum 4 is shard 1, hence
  // 2 and 5. The last case sets both runners' variables, and the Kubernetes index wins. Every case
  // reuses m.jsonl, so the comparison would also fail if a run appended to the old manifest.
  for (const auto& [env, records] : cases) {
    ASSERT_EQ(Shard(env, "m.jsonl", &out), 0) << env << ": " << out;
    std::vector<int> got;
    for (const json& line : Lines("m.jsonl")) got.push_back(line["record"].get<int>());
    EXPECT_EQ(got, records) << env;
  }
}

TEST_F(ClusterTest, ManifestDescribesEachLetterAndVerifyFindsGapsAndRepeats) {
  ASSERT_EQ(Shard("JOB_COMPLETION_INDEX=0", "m0.jsonl"), 0);
  ASSERT_EQ(Shard("JOB_COMPLETION_INDEX=1", "m1.jsonl"), 0);
  for (const json& line : Lines("m1.jsonl")) {
    const std::string name = line["output"];
    const std::string pdf = test::ReadFile(dir_.File(name));
    EXPECT_TRUE(test::QpdfCheck(dir_.File(name)));
    // Size and hash are compared with the file on disk, so the manifest must describe the final
    // bytes.
    EXPECT_EQ(line["bytes"].get<size_t>(), pdf.size());
    EXPECT_EQ(line["sha256"], Sha256Hex(pdf));
    EXPECT_EQ(line["pages"], 1);
    const json& missing = line["missing"];
    EXPECT_TRUE(std::find(missing.begin(), missing.end(), "street") != missing.end());
    // Record 4 has its surname.
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "surname") != missing.end(),
              line["record"] != 4);
  }

  std::string out;
  // A task's manifest is missing: its records are named.
  EXPECT_EQ(Run("", "--verify-manifest --data people.json m0.jsonl m1.jsonl", &out), 3);
  EXPECT_NE(out.find("record 3: in no manifest"), std::string::npos) << out;
  EXPECT_NE(out.find("record 6: in no manifest"), std::string::npos) << out;
  // Shard 2 supplies records 3 and 6, closing the gap, so the same check now passes.
  ASSERT_EQ(Shard("SLURM_ARRAY_TASK_ID=2", "m2.jsonl"), 0);
  EXPECT_EQ(Run("", "--verify-manifest --data people.json m0.jsonl m1.jsonl m2.jsonl", &out), 0)
      << out;
  // A task run twice: its records are in more than one line.
  EXPECT_EQ(
      Run("", "--verify-manifest --data people.json m0.jsonl m1.jsonl m2.jsonl m1.jsonl", &out), 3);
  EXPECT_NE(out.find("record 2: in 2 lines"), std::string::npos) << out;
  // A line for a record the data does not have, and a line that is no manifest line.
  test::WriteTempFile(dir_, "bad.jsonl",
                      R"({"record": 9})"
                      "\n");
  // The three manifests already cover all seven records, so the stray record 9 alone causes the
  // failure.
  EXPECT_EQ(
      Run("", "--verify-manifest --data people.json m0.jsonl m1.jsonl m2.jsonl bad.jsonl", &out),
      3);
  EXPECT_NE(out.find("record 9 is not in people.json"), std::string::npos) << out;
  test::WriteTempFile(dir_, "bad.jsonl", "{\n");
  EXPECT_EQ(Run("", "--verify-manifest --data people.json bad.jsonl", &out), 1);
  EXPECT_NE(out.find("bad.jsonl:1: not a manifest line"), std::string::npos) << out;
  // Verifying without --data is refused, as is a manifest combined with --combine below.
  EXPECT_EQ(Run("", "--verify-manifest m0.jsonl", &out), 2);
  EXPECT_EQ(Run("", "letter.odt --data people.json --combine -o all.pdf --manifest m.jsonl", &out),
            2);
}

#endif

}  // namespace
}  // namespace quillet
