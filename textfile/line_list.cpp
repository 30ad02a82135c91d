#include "textfile/line_list.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/platform.h"
#include "textfile/scan.h"

namespace freshsig::textfile {
namespace {

constexpr std::string_view line_end = "\r\n";

}  // namespace

LineList LineList::from_text(std::string text) {
    LineList list;
    list.encoding_ = encoding_of(text);
    if (list.encoding_ != Encoding::bytes) {
        text = decode_units(text, list.encoding_, LoneSurrogates::keep);
    }
    list.text_ = std::make_unique<const std::string>(std::move(text));
    const std::string_view rest = text_before_nul(*list.text_);
    for (std::size_t pos = 0; pos < rest.size();) {
        const std::size_t end = find_line_end(rest, pos);
        list.lines_.push_back(rest.substr(pos, end - pos));
        pos = skip_line_end(rest, end);
    }
    return list;
}

std::string LineList::to_text() const {
    std::string storage;
    const std::vector<std::string_view> pieces = to_pieces(storage);
    std::size_t size = 0;
    for (const auto piece : pieces) {
        size += piece.size();
    }
    std::string text;
    text.reserve(size);
    for (const auto piece : pieces) {
        text.append(piece);
    }
    return text;
}

std::vector<std::string_view> LineList::to_pieces(std::string& storage) const {
    if (encoding_ != Encoding::bytes) {
        storage = byte_order_mark(encoding_);
        for (const auto line : lines_) {
            append_units(storage, line, encoding_);
            append_units(storage, line_end, encoding_);
        }
        return {storage};
    }
    std::vector<std::string_view> pieces;
    pieces.reserve(lines_.size() * 2);
    for (const auto line : lines_) {
        pieces.push_back(line);
        pieces.push_back(line_end);
    }
    return pieces;
}

void raise_index_error(std::ptrdiff_t index) {
    raise_error<EStringListError>("List index out of bounds (" + std::to_string(index) + ")");
}

void LineList::check_index(std::ptrdiff_t index, std::size_t end) const {
    if (index < 0 || static_cast<std::size_t>(index) >= end) {
        raise_index_error(index);
    }
}

std::string_view LineList::keep(std::string line) {
    return added_.emplace_back(std::move(line));
}

std::string_view LineList::text() const noexcept {
    return text_ ? text_before_nul(*text_) : std::string_view();
}

void LineList::apply(const std::vector<Edit>& edits) {
    if (lines_.empty()) {
        return;
    }
    const char* const base = text_->data();
    const auto offset_of = [base](std::string_view line) {
        return static_cast<std::size_t>(line.data() - base);
    };
    // The lines are changed only once all are found: a changed line is no view of the text.
    std::vector<std::pair<std::size_t, std::string>> changes;
    for (std::size_t k = 0; k < edits.size();) {
        const auto after = std::upper_bound(
            lines_.begin() + 1, lines_.end(), edits[k].begin,
            [&](std::size_t at, std::string_view line) { return at < offset_of(line); });
        const auto index = static_cast<std::size_t>(after - lines_.begin()) - 1;
        const std::string_view line = lines_[index];
        const std::size_t start = offset_of(line);
        const std::size_t stop = start + line.size();
        std::string changed;
        changed.reserve(line.size());
        std::size_t from = start;
        // Every edit of this line, then the rest of it.
        do {
            const std::size_t begin = std::clamp(edits[k].begin, from, stop);
            changed.append(base + from, begin - from).append(edits[k].with);
            from = std::clamp(edits[k].end, begin, stop);
            ++k;
        } while (k < edits.size() && edits[k].begin >= from && edits[k].end <= stop);
        changed.append(base + from, stop - from);
        changes.emplace_back(index, std::move(changed));
    }
    for (auto& [index, changed] : changes) {
        lines_[index] = keep(std::move(changed));
    }
}

std::string_view LineList::view(std::ptrdiff_t index) const {
    check_index(index, lines_.size());
    return lines_[static_cast<std::size_t>(index)];
}

void LineList::replace(std::ptrdiff_t index, std::string line) {
    check_index(index, lines_.size());
    lines_[static_cast<std::size_t>(index)] = keep(std::move(line));
}

void LineList::insert(std::ptrdiff_t index, std::string line) {
    check_index(index, lines_.size() + 1);
    const std::string_view kept = keep(std::move(line));
    lines_.insert(lines_.begin() + index, kept);
}

void LineList::append(std::string line) {
    lines_.push_back(keep(std::move(line)));
}

LineList load_from_file(const std::string& name) {
    return LineList::from_text(platform::read_file(name));
}

void save_to_file(const LineList& lines, const std::string& name) {
    std::string storage;
    platform::write_file(name, lines.to_pieces(storage));
}

}  // namespace freshsig::textfile
