// The stand-in host as a launcher of a programming model's job: every rank
// finds the variables that model's library reads, with its own values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// The "KEY=value" words of one output line.
std::map<std::string, std::string> words(const std::string &line)
{
    std::map<std::string, std::string> out;
    size_t from = 0;
    while (from < line.size()) {
        size_t to = line.find(' ', from);
        if (std::string::npos == to) {
            to = line.size();
        }
        const std::string w = line.substr(from, to - from);
        const size_t eq = w.find('=');
        if (std::string::npos != eq) {
            out[w.substr(0, eq)] = w.substr(eq + 1);
        }
        // After the last word this steps to line.size() + 1, which still ends the loop. Two spaces
        // in a row give an empty word, which has no '=' and is dropped.
        from = to + 1;
    }
    return out;
}

// Each rank's own shell expands these, so the values are those of its environment. An unset
// variable leaves its word with an empty value, such as "size=".
constexpr const char *kPrintMpich =
    "echo rank=$DUVA_RANK pmi_rank=$PMI_RANK size=$PMI_SIZE lsize=$MPI_LOCALNRANKS "
    "lrank=$MPI_LOCALNRANKID host=$MPIR_CVAR_CH3_INTERFACE_HOSTNAME";

TEST(HostModel, MpichRanksGetTheirRankSizeAndLocalRanks)
{
    const struct {
        const char *nodes;
        const char *nprocs;
        // Five ranks on two nodes split as 0 and 1 on node 0, and 2 to 4 on node 1.
        std::vector<unsigned> first_of_node; // the first rank of each node
    } cases[] = {{"1", "4", {0}}, {"2", "5", {0, 2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("nodes ") + c.nodes);
        HostRunner host;
        const HostRun r = host.run({"-n", c.nprocs, "--nodes", c.nodes, "--model", "mpich", "--",
                                    "/bin/sh", "-c", kPrintMpich});
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = r.out_lines();
        const unsigned n = static_cast<unsigned>(std::stoul(c.nprocs));
        ASSERT_EQ(n, lines.size()) << r.out;
        // Keyed by rank, so the order in which the ranks print does not matter. A rank printed
        // twice would leave fewer than n entries and fail the size check below.
        std::map<unsigned, std::map<std::string, std::string>> by_rank;
        for (const std::string &l : lines) {
            std::map<std::string, std::string> w = words(l);
            by_rank[static_cast<unsigned>(std::stoul(w["rank"]))] = w;
        }
        ASSERT_EQ(n, by_rank.size());
        for (auto &[rank, w] : by_rank) {
            SCOPED_TRACE(rank);
            // Ends at the last node whose first rank is not above this one: with {0, 2}, rank 1
            // stays on node 0 and rank 4 moves on to node 1.
            unsigned node = 0;
            while (node + 1 < c.first_of_node.size() && c.first_of_node[node + 1] <= rank) {
                ++node;
            }
            const unsigned first = c.first_of_node[node];
            // The last node has no successor, so its ranks end at n: for rank 4 of 5, first is 2
            // and next is 5, giving lsize 3 and lrank 2.
            const unsigned next =
                (node + 1 < c.first_of_node.size()) ? c.first_of_node[node + 1] : n;
            EXPECT_EQ(std::to_string(rank), w["pmi_rank"]);
            EXPECT_EQ(c.nprocs, w["size"]);
            EXPECT_EQ(std::to_string(next - first), w["lsize"]);
            EXPECT_EQ(std::to_string(rank - first), w["lrank"]);
            EXPECT_FALSE(w["host"].empty());
        }
    }
}

TEST(HostModel, WithoutAModelNoModelVariablesAreSet)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "2", "--", "/bin/sh", "-c", kPrintMpich});
    ASSERT_EQ(0, r.status) << r.err;
    for (const std::string &l : r.out_lines()) {
        // Looking up a missing key in w also yields "", so the checks below accept an empty value
        // and an absent word alike.
        std::map<std::string, std::string> w = words(l);
        EXPECT_EQ("", w["pmi_rank"]) << l;
        EXPECT_EQ("", w["size"]) << l;
    }
}

} // namespace
