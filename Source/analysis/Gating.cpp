/*
 * The integrated loudness's gating blocks, kept two ways. Each block added is appended to a flat
 * store, added to a running sum if it passes the absolute gate, and inserted into a treap whose
 * nodes carry their subtree's count and sum. mean() works out the relative gate from that running
 * sum and asks the treap for everything above the higher gate, while meanByRescan() gets the same
 * answer from two passes over the store. ovIntegratedLoudness runs a whole list of blocks through
 * one such gating.
 */
#include "analysis/Gating.h"
#include "analysis/MeterMath.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace OvMeterMath;

void OvGateIndex::reserve (int capacity)
{
    nodes.reserve ((size_t) std::max (capacity, 0));
}

void OvGateIndex::clear() noexcept
{
    nodes.clear();
    root = -1;
    // The seed goes back to its starting value, so a cleared index builds the same tree shapes for
    // the same inputs as a new one.
    random = 0x9e3779b9u;
}

void OvGateIndex::update (int node) noexcept
{
    // Rebuilt from the node's own value and its children's totals, so it must run after any change
    // to its links, children first, as split and insertAt do.
    auto& n = nodes[(size_t) node];
    n.count = 1;
    n.sum = n.value;

    if (n.left >= 0)
    {
        n.count += nodes[(size_t) n.left].count;
        n.sum += nodes[(size_t) n.left].sum;
    }
    if (n.right >= 0)
    {
        n.count += nodes[(size_t) n.right].count;
        n.sum += nodes[(size_t) n.right].sum;
    }
}

// Splits the tree at `node` into values <= value (returned) and > value (right).
int OvGateIndex::split (int node, double value, int& right) noexcept
{
    if (node < 0)
    {
        right = -1;
        return -1;
    }

    auto& n = nodes[(size_t) node];
    // This node and its left subtree stay on the left, and only its right subtree is split
    // further. For example, splitting {1, 3, 5} at 3 gives {1, 3} on the left and {5} on the
    // right.
    if (n.value <= value)
    {
        n.right = split (n.right, value, right);
        update (node);
        return node;
    }

    // The node goes right, and whatever part of its left subtree lies above the value becomes its
    // new left child.
    const auto left = split (n.left, value, nodes[(size_t) node].left);
    update (node);
    right = node;
    return left;
}

// Inserts `node` below `at`: it goes down to where its priority puts it, and
// the subtree it replaces is split around its value.
int OvGateIndex::insertAt (int at, int node) noexcept
{
    if (at < 0)
        return node;

    auto& n = nodes[(size_t) node];
    // Priorities form a max-heap, so the higher-priority node becomes this subtree's root and
    // takes both halves of it.
    if (n.priority > nodes[(size_t) at].priority)
    {
        n.left = split (at, n.value, n.right);
        update (node);
        return node;
    }

    // An equal value goes right.
    if (n.value < nodes[(size_t) at].value)
        nodes[(size_t) at].left = insertAt (nodes[(size_t) at].left, node);
    else
        nodes[(size_t) at].right = insertAt (nodes[(size_t) at].right, node);

    update (at);
    return at;
}

void OvGateIndex::insert (double value) noexcept
{
    // xorshift: a fixed sequence, so that the tree's shape (and so the order
    // of its sums) is the same on every run.
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;

    const auto node = (int) nodes.size();
    nodes.push_back ({ value, value, 1, -1, -1, random });
    root = insertAt (root, node);
}

OvGateIndex::CountAndSum OvGateIndex::above (double threshold) const noexcept
{
    CountAndSum result;

    for (auto node = root; node >= 0;)
    {
        const auto& n = nodes[(size_t) node];
        // Above the threshold, the node and its whole right subtree count, and the walk goes left.
        // For example, with {1, 3, 5} rooted at 3 and a threshold of 2, it takes 3 and {5} (count
        // 2, sum 8), then finds nothing in 1.
        if (n.value > threshold)
        {
            result.count += 1;
            result.sum += n.value;
            if (n.right >= 0)
            {
                result.count += nodes[(size_t) n.right].count;
                result.sum += nodes[(size_t) n.right].sum;
            }
            node = n.left;
        }
        else
        {
            node = n.right;
        }
    }

    return result;
}

//==============================================================================
void OvGating::prepare (int capacity)
{
    blocks.assign ((size_t) std::max (capacity, 0), 0.0);
    index.reserve (capacity);
    reset();
}

void OvGating::grow (int capacity)
{
    // Only grows: blocks already stored are kept.
    if (capacity > (int) blocks.size())
    {
        blocks.resize ((size_t) capacity, 0.0);
        index.reserve (capacity);
    }
}

void OvGating::reset() noexcept
{
    count = 0;
    aboveAbsSum = 0.0;
    aboveAbsCount = 0;
    index.clear();
}

void OvGating::add (double meanSquare) noexcept
{
    if (count >= (int) blocks.size())
        return;

    blocks[(size_t) count++] = meanSquare;
    index.insert (meanSquare);

    // Strictly above: a block equal to the absolute gate fails it.
    if (meanSquare > absThreshold)
    {
        aboveAbsSum += meanSquare;
        ++aboveAbsCount;
    }
}

double OvGating::mean() const noexcept
{
    if (aboveAbsCount == 0)
        return -1.0;

    // A block counts only when it passes both gates: in very quiet material
    // the relative gate can lie below the absolute one.
    const auto gated = index.above (std::max (absThreshold, relativeGate * (aboveAbsSum / aboveAbsCount)));
    return gated.count == 0 ? -1.0 : gated.sum / gated.count;
}

double OvGating::meanByRescan() const noexcept
{
    const auto meanAbove = [this] (double threshold)
    {
        double sum = 0.0;
        int n = 0;
        for (int b = 0; b < count; ++b)
        {
            if (blocks[(size_t) b] > threshold)
            {
                sum += blocks[(size_t) b];
                ++n;
            }
        }
        return n == 0 ? -1.0 : sum / n;
    };

    const auto first = meanAbove (absThreshold);
    // The first pass gives the mean above the absolute gate, and the second keeps only the blocks
    // above both gates.
    return first < 0.0 ? -1.0 : meanAbove (std::max (absThreshold, relativeGate * first));
}

float ovIntegratedLoudness (const std::vector<double>& gatingBlocks)
{
    OvGating gating;
    gating.prepare ((int) gatingBlocks.size());
    for (const auto block : gatingBlocks)
        gating.add (block);
    // The result is never below ovNoValueDb.
    return std::max (loudnessDb (gating.mean()), ovNoValueDb);
}
