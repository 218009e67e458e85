// Sweeps: runs of the bench over lists of parameter values, split into shards, and the
// parameter columns that make every row of a sweep self-describing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct BenchOptions;

// One parameter a run can be swept over. Adding a parameter is one entry in the table of
// sweep.cpp: its name, how a value is checked and applied, and the columns that record it.
struct SweepParameter {
    const char* name;                  // as in --sweep=NAME:V1,V2
    const char* valueHelp;             // what a value looks like, for messages and --help
    // Checks one value; on success `canonical` is its normal spelling, else `message` says why.
    bool (*parse)(const std::string& text, std::string& canonical, std::string& message);
    void (*apply)(BenchOptions& options, const std::string& canonical);
    std::vector<const char*> columns;  // the CSV columns that record it, in column order
};

const std::vector<SweepParameter>& sweepParameters();
const SweepParameter* findSweepParameter(const std::string& name);

// One swept parameter with its values, in the order given.
struct SweepAxis {
    const SweepParameter* parameter = nullptr;
    std::vector<std::string> values;   // canonical spellings
};

// The runs of one invocation: every combination of the axes' values, the first axis outermost,
// of which a shard K/N keeps those with index i % N == K - 1.
struct SweepPlan {
    std::vector<SweepAxis> axes;       // none, one or two
    int shardIndex = 1;                // K
    int shardCount = 1;                // N
    bool sharded = false;              // --shard was given

    // With a sweep or a shard, rows carry the combination and the parameters as columns.
    bool parameterColumns() const { return !axes.empty() || sharded; }
    bool sweeps(const char* name) const;   // an axis is the parameter of that name
    int combinationCount() const;
    bool inShard(int combination) const { return combination % shardCount == shardIndex - 1; }
    // The options of one combination: `base` with each axis's value applied.
    BenchOptions optionsFor(const BenchOptions& base, int combination) const;
};

// Parses "NAME:V1,V2,..." into an axis; false with `message` on an unknown name, an empty list,
// a bad or repeated value.
bool parseSweepAxis(const std::string& text, SweepAxis& axis, std::string& message);
// Parses "K/N" with 1 <= K <= N.
bool parseShard(const std::string& text, int& index, int& count, std::string& message);

// The titles of the columns a sweep row ends with: "combination", then every parameter's.
std::vector<std::string> parameterTitles();
// Their cells for one combination's options.
std::vector<std::string> parameterCells(int combination, const BenchOptions& options);

// The folder, relative to the output folder, that holds one combination's images: a name made
// of the parameter cells, the same for the same parameters on any machine.
std::string combinationFolder(const std::vector<std::string>& titles, const std::vector<std::string>& cells);

// Prints rows under their titles: as CSV, or aligned as the table (the first column to the left,
// the others to the right); `header` false leaves the title line out. Flushes.
void printRows(std::ostream& out, const std::vector<std::string>& titles,
               const std::vector<std::vector<std::string>>& rows, bool csv, bool header);
