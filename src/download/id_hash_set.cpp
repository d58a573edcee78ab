/*
 * Hashes identifiers with a keyed SipHash and stores the nonzero results in an open-addressed
 * table. An insertion hashes the bytes, scales the hash to a starting slot and probes forward,
 * wrapping at the end, until it meets the same hash or an empty slot. A lookup takes the same
 * path, so both rely on at least one slot staying empty. Growth happens before the probing starts
 * and places each hash anew.
 */
#include "download/id_hash_set.h"

#include <cstring>

#include <QRandomGenerator>
#include <QtEndian>

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b)
{
    // b must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
    return (x << b) | (x >> (64 - b));
}

inline void sipRound(std::uint64_t &v0, std::uint64_t &v1, std::uint64_t &v2, std::uint64_t &v3)
{
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

inline std::uint64_t littleEndian64(const char *p)
{
    std::uint64_t x;
    // Copied rather than read through a cast, since p may have any alignment.
    std::memcpy(&x, p, 8);
    return qFromLittleEndian(x);
}

} // namespace

const IdHashSet::Key &IdHashSet::processKey()
{
    // A new key each run: a site cannot make a new wallpaper's identifier
    // meet an archived one's hash, as it cannot know what they hash to.
    static const Key key = [] {
        Key k;
        QRandomGenerator::system()->generate(k.begin(), k.end());
        return k;
    }();
    return key;
}

std::uint64_t IdHashSet::hashOf(QByteArrayView id)
{
    const std::uint64_t hash = sipHash(id, processKey());
    return hash == 0 ? 1 : hash; // 0 marks an empty slot
}

std::uint64_t IdHashSet::sipHash(QByteArrayView data, const Key &key)
{
    // SipHash-2-4.
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
    std::uint64_t v3 = 0x7465646279746573ull ^ key[1];
    const char *p = data.data();
    const qsizetype size = data.size();
    const char *end = p + (size & ~qsizetype(7));
    for (; p != end; p += 8) {
        const std::uint64_t m = littleEndian64(p);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The final word holds the length's low byte on top and the up to seven leftover bytes below.
    // For 11 bytes, one full word went through the loop, and 11 << 56 is joined with three bytes.
    std::uint64_t last = std::uint64_t(size) << 56;
    for (int i = 0; i < (size & 7); ++i)
        last |= std::uint64_t(std::uint8_t(p[i])) << (8 * i);
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::size_t IdHashSet::slotOf(std::uint64_t hash) const
{
    // The hash scaled to the table, which need not be a power of two.
    return std::size_t((unsigned __int128)hash * m_slots.size() >> 64);
}

void IdHashSet::reserve(std::size_t count)
{
    // Filled to at most four fifths, where linear probing stays short.
    const std::size_t wanted = count + count / 4 + 16;
    // The table never shrinks; a smaller request leaves it alone.
    if (wanted <= m_slots.size())
        return;
    std::vector<std::uint64_t> old(wanted, 0);
    old.swap(m_slots);
    m_count = 0;
    for (const std::uint64_t hash : old) {
        if (hash != 0)
            insertHash(hash);
    }
}

bool IdHashSet::insertHash(std::uint64_t hash)
{
    // The hash must not be 0 and the table needs an empty slot, or the probing would not end;
    // growing is the caller's task.
    std::size_t slot = slotOf(hash);
    while (m_slots[slot] != 0) {
        if (m_slots[slot] == hash)
            return false;
        if (++slot == m_slots.size())
            slot = 0;
    }
    m_slots[slot] = hash;
    ++m_count;
    return true;
}

bool IdHashSet::insert(QByteArrayView id)
{
    // Keeps the load at four fifths after this insertion. With 18 slots the fifteenth entry gives
    // 75 > 72, so reserve(30) makes 30 + 7 + 16 = 53 slots.
    if ((m_count + 1) * 5 > m_slots.size() * 4)
        reserve((m_count + 1) * 2);
    return insertHash(hashOf(id));
}

bool IdHashSet::contains(QByteArrayView id) const
{
    // Without slots there is nothing to probe, and slotOf() would give an index that does not
    // exist.
    if (m_slots.empty())
        return false;
    const std::uint64_t hash = hashOf(id);
    for (std::size_t slot = slotOf(hash); m_slots[slot] != 0;) {
        if (m_slots[slot] == hash)
            return true;
        if (++slot == m_slots.size())
            slot = 0;
    }
    return false;
}

void IdHashSet::insertHashes(const std::vector<std::uint64_t> &hashes)
{
    // Must come before the loop, as insertHash() does not grow the table and the prefetched
    // addresses must stay valid.
    reserve(m_count + hashes.size());
    constexpr std::size_t Ahead = 16;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i + Ahead < hashes.size())
            __builtin_prefetch(&m_slots[slotOf(hashes[i + Ahead])], 1);
        insertHash(hashes[i]);
    }
}
