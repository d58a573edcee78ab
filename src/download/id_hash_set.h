#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QByteArrayView>

// A set of identifiers kept as 64-bit hashes only, in one flat table: a
// million of them take about 10 MB and load in milliseconds, where a hash
// set of strings took 80 MB and half a second. Two identifiers of the same
// hash count as one; with 64 bits that is about one in 10^7 for a million
// entries, and costs one wallpaper never fetched. The hash is keyed anew
// in every process, so no site can choose an identifier to meet another.
class IdHashSet
{
public:
    // Room for about this many without growing.
    void reserve(std::size_t count);
    // False when it was there already.
    bool insert(QByteArrayView id);
    // Many at once, by their hashOf(): the table's memory is asked for
    // ahead, so a million cost milliseconds, not a cache miss each.
    void insertHashes(const std::vector<std::uint64_t> &hashes);
    bool contains(QByteArrayView id) const;
    std::size_t size() const { return m_count; }

    // Keyed with this process's key.
    static std::uint64_t hashOf(QByteArrayView id);
    using Key = std::array<std::uint64_t, 2>;
    static const Key &processKey();
    static std::uint64_t sipHash(QByteArrayView data, const Key &key);

private:
    std::size_t slotOf(std::uint64_t hash) const;
    bool insertHash(std::uint64_t hash);

    std::vector<std::uint64_t> m_slots; // 0: empty
    std::size_t m_count = 0;
};
