#!/usr/bin/env python3
"""Writes src/common/unicode_text_tables.cc, the character tables behind common/unicode_text.h.

    python3 scripts/gen_unicode_tables.py            # rewrite the file
    python3 scripts/gen_unicode_tables.py --check    # exit 1 when the file differs from the output

The input is the Unicode Character Database of one pinned version, read from the text files
that Debian's unicode-data package installs in /usr/share/unicode (--ucd names another
folder). Every file read must match its pinned SHA-256, so the tables cannot silently follow a
newer release: moving to another Unicode version means changing UNICODE_VERSION and the hashes
here, regenerating, and checking the differential tests.

For every code point the tables give its general category, four binary properties
(Alphabetic, Cased, Case_Ignorable, Grapheme_Extend) and its default case mappings: the simple
mappings of UnicodeData.txt as a difference of code points, and the unconditional full
mappings of SpecialCasing.txt (one code point to up to three) in a short sorted list. The only
conditional mapping of the root locale, Final_Sigma, is applied by the code.

Layout: a two-stage table. The code point's high bits index the block table, which names a
deduplicated block of BLOCK_SIZE one-byte entries; each entry is an index into the list of
distinct records.
"""

import argparse
import hashlib
import pathlib
import sys

from generated_file import write_or_check

UNICODE_VERSION = "15.0.0"
SHA256 = {
    "UnicodeData.txt": "806e9aed65037197f1ec85e12be6e8cd870fc5608b4de0fffd990f689f376a73",
    "SpecialCasing.txt": "78b29c64b5840d25c11a9f31b665ee551b8a499eca6c70d770fcad7dd710f494",
    "DerivedCoreProperties.txt":
        "d367290bc0867e6b484c68370530bdd1a08b6b32404601b8c7accaf83e05628d",
}
DEFAULT_UCD = pathlib.Path("/usr/share/unicode")
OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "common" / "unicode_text_tables.cc"

CODE_POINTS = 0x110000
BLOCK_SHIFT = 7
BLOCK_SIZE = 1 << BLOCK_SHIFT

# The numbering of UnicodeCategory in common/unicode_text.h (ICU's UCharCategory order).
CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl",
              "Zp", "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So",
              "Pi", "Pf"]

# Flag bits of a record, as common/internal/unicode_text_tables.h names them.
PROPERTY_FLAGS = {"Alphabetic": 1, "Cased": 2, "Case_Ignorable": 4, "Grapheme_Extend": 8}
FLAG_SPECIAL_CASING = 16


def read_ucd(folder, name):
    path = folder / name
    try:
        data = path.read_bytes()
    except OSError as error:
        raise SystemExit(f"{path}: {error.strerror}; install Debian's unicode-data package "
                         f"(Unicode {UNICODE_VERSION}) or name its folder with --ucd")
    digest = hashlib.sha256(data).hexdigest()
    if digest != SHA256[name]:
        raise SystemExit(f"{path} is not the Unicode {UNICODE_VERSION} file (sha256 {digest})")
    return data.decode("utf-8")


def data_lines(text):
    """Yields the fields of every line that is not a comment, split at ';' and stripped."""
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def code_point_range(field):
    first, _, last = field.partition("..")
    return int(first, 16), int(last or first, 16)


def code_points(field):
    return [int(part, 16) for part in field.split()]


def read_unicode_data(text, category, lower, upper):
    range_start = None
    for fields in data_lines(text):
        code, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = code
            continue
        first = range_start if name.endswith(", Last>") else code
        range_start = None
        for c in range(first, code + 1):
            category[c] = CATEGORIES.index(gc)
        if fields[12]:
            upper[code] = [int(fields[12], 16)]
        if fields[13]:
            lower[code] = [int(fields[13], 16)]


def read_special_casing(text, lower, upper, special):
    conditional = []
    for fields in data_lines(text):
        code = int(fields[0], 16)
        if len(fields) > 4 and fields[4]:
            conditional.append((code, fields[4]))
            continue
        lower[code] = code_points(fields[1])
        upper[code] = code_points(fields[3])
        special.add(code)
    # The code applies the one condition of the root locale itself; a new one needs code too.
    root = [c for c in conditional if c[1].split()[0] not in ("lt", "tr", "az")]
    if root != [(0x03A3, "Final_Sigma")]:
        raise SystemExit(f"unexpected root-locale conditions in SpecialCasing.txt: {root}")


def read_properties(text, flags):
    for fields in data_lines(text):
        flag = PROPERTY_FLAGS.get(fields[1])
        if flag is None:
            continue
        first, last = code_point_range(fields[0])
        for c in range(first, last + 1):
            flags[c] |= flag


def build(ucd):
    category = [0] * CODE_POINTS
    flags = [0] * CODE_POINTS
    lower, upper, special = {}, {}, set()
    read_unicode_data(read_ucd(ucd, "UnicodeData.txt"), category, lower, upper)
    read_special_casing(read_ucd(ucd, "SpecialCasing.txt"), lower, upper, special)
    read_properties(read_ucd(ucd, "DerivedCoreProperties.txt"), flags)

    def delta(mapping, c):
        # A full mapping lives in the special list; the record keeps no difference for it.
        target = mapping.get(c, [c])
        return target[0] - c if len(target) == 1 and c not in special else 0

    records, record_index, entries = [], {}, []
    for c in range(CODE_POINTS):
        record = (delta(lower, c), delta(upper, c), category[c],
                  flags[c] | (FLAG_SPECIAL_CASING if c in special else 0))
        if record not in record_index:
            record_index[record] = len(records)
            records.append(record)
        entries.append(record_index[record])

    blocks, block_index, block_table = [], {}, []
    for start in range(0, CODE_POINTS, BLOCK_SIZE):
        block = tuple(entries[start:start + BLOCK_SIZE])
        if block not in block_index:
            block_index[block] = len(blocks)
            blocks.append(block)
        block_table.append(block_index[block])

    specials = [(c, lower.get(c, [c]), upper.get(c, [c])) for c in sorted(special)]
    return records, blocks, block_table, specials


def number_lines(values):
    """Decimal numbers, comma after each, in lines of at most 100 columns."""
    lines, line = [], "   "
    for value in values:
        item = f" {value},"
        if len(line) + len(item) > 100:
            lines.append(line)
            line = "   "
        line += item
    lines.append(line)
    return "\n".join(lines)


def padded(mapping):
    if len(mapping) > 3:
        raise SystemExit(f"a full case mapping longer than three code points: {mapping}")
    return ", ".join(f"0x{c:04X}" for c in mapping + [0] * (3 - len(mapping)))


def render(records, blocks, block_table, specials):
    if len(records) > 0x100 or len(blocks) > 0x10000:
        raise SystemExit("the tables outgrew their index types (8-bit records, 16-bit blocks)")
    record_rows = "\n".join(f"    {{{lo}, {up}, {cat}, {fl}}},  // {CATEGORIES[cat]}"
                            for lo, up, cat, fl in records)
    block_entries = [e for block in blocks for e in block]
    special_rows = "\n".join(f"    {{0x{c:04X}, {{{padded(lo)}}}, {{{padded(up)}}}}},"
                             for c, lo, up in specials)
    return f"""\
// Generated by scripts/gen_unicode_tables.py from the Unicode {UNICODE_VERSION} character
// database; do not edit.
#include "common/internal/unicode_text_tables.h"

namespace quarvel::detail {{

static_assert(kUnicodeBlockShift == {BLOCK_SHIFT});

const char kUnicodeVersion[] = "{UNICODE_VERSION}";

const std::uint16_t kUnicodeBlockTable[{len(block_table)}] = {{
{number_lines(block_table)}
}};

const std::uint8_t kUnicodeBlocks[{len(block_entries)}] = {{
{number_lines(block_entries)}
}};

const UnicodeRecord kUnicodeRecords[{len(records)}] = {{
{record_rows}
}};

const UnicodeSpecialCasing kUnicodeSpecialCasings[{len(specials)}] = {{
{special_rows}
}};
const std::size_t kUnicodeSpecialCasingCount = {len(specials)};

}}  // namespace quarvel::detail
""".encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("--ucd", type=pathlib.Path, default=DEFAULT_UCD,
                        help="folder holding UnicodeData.txt and its companions")
    parser.add_argument("--out", type=pathlib.Path, default=OUT)
    args = parser.parse_args()
    records, blocks, block_table, specials = build(args.ucd)
    data = render(records, blocks, block_table, specials)
    checked = write_or_check(args.out, data, args.check, "gen_unicode_tables.py")
    if checked is not None:
        return checked
    table_bytes = 2 * len(block_table) + len(blocks) * BLOCK_SIZE + 12 * len(records)
    print(f"wrote {args.out} ({len(data)} bytes of source; {len(records)} records, "
          f"{len(blocks)} blocks, {len(specials)} full mappings, ~{table_bytes} bytes of tables)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
