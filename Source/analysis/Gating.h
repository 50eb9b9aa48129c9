#pragma once

#include <cstdint>
#include <vector>

// The values above a threshold among the stored gating blocks, as count and
// sum, in O(log n) per insertion and per query: an ordered tree (a treap held
// in one preallocated array) whose nodes carry their subtree's count and sum.
class OvGateIndex
{
public:
    void reserve (int capacity);
    void clear() noexcept;
    void insert (double value) noexcept;

    struct CountAndSum
    {
        int count = 0;
        double sum = 0.0;
    };

    CountAndSum above (double threshold) const noexcept;

private:
    struct Node
    {
        double value, sum;
        int count, left, right;
        std::uint32_t priority;
    };

    int split (int node, double value, int& right) noexcept;
    int insertAt (int at, int node) noexcept;
    void update (int node) noexcept;

    std::vector<Node> nodes;
    int root = -1;
    std::uint32_t random = 0x9e3779b9u;
};

// The gating blocks of the integrated loudness: 400 ms mean squares, one per
// 100 ms, stored up to a fixed capacity. Blocks above the absolute gate are
// kept as a running sum in storage order (a block's test against that fixed
// gate never changes); the relative gate, which moves with their mean, is
// answered by the ordered index. So each new value costs O(log n) instead of
// a rescan of every stored block.
struct OvGating
{
    std::vector<double> blocks;   // the store; its size is the capacity
    int count = 0;                // blocks stored
    double aboveAbsSum = 0.0;
    int aboveAbsCount = 0;
    OvGateIndex index;

    void prepare (int capacity);
    void grow (int capacity);
    void reset() noexcept;
    void add (double meanSquare) noexcept;   // dropped when the store is full

    // Mean square of the blocks that pass both gates, -1 when none does.
    // meanByRescan() is the definition, two passes over every stored block;
    // mean() must agree with it.
    double mean() const noexcept;
    double meanByRescan() const noexcept;
};

// The integrated loudness of gating blocks gathered from one or several
// files: both gates over all the blocks, in the order given.
float ovIntegratedLoudness (const std::vector<double>& gatingBlocks);
