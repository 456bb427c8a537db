// SPDX-License-Identifier: MIT
// The bot list: one item per online bot, sorted by caption, found again by name ignoring
// ASCII case; each item keeps its name's raw bytes, which the chat line must carry.
#pragma once

#include <QCollator>
#include <QFont>
#include <QListWidget>

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <unordered_map>

class TqnBotList {
public:
    // A name of more characters shows cut to this many, followed by an ellipsis.
    static constexpr int MaxCaptionChars = 256;
    // What the list may hold in all, counting each bot's name bytes and BytesPerBot: bounds
    // the memory that a server can make it take (16 MiB: 250 names of 64 KiB, or some 50,000
    // of 64 bytes).
    static constexpr int64_t MaxBytes = 16 * 1024 * 1024;
    // A listed bot's cost besides its name: the item, its caption, the index entry.
    static constexpr int64_t BytesPerBot = 300;

    enum class TAddResult { Added, Listed, Full };

    // Works on List, which the caller owns; List holds nothing but the bots.
    explicit TqnBotList(QListWidget* List);

    // Inserts Name in sorted position unless a name equal ignoring ASCII case is listed
    // (Listed) or the list cannot take it within MaxBytes (Full).
    TAddResult Add(const std::string& Name);
    // Deletes the bot whose name equals Name ignoring ASCII case; true when one was listed.
    bool Remove(const std::string& Name);
    void Clear();
    // Selects the bot whose name equals Caption byte for byte; none when empty or unknown.
    void Select(const std::string& Caption);
    // The selected item, or nullptr.
    QListWidgetItem* SelectedItem() const;
    // The raw name bytes of the selected bot; empty when none is selected.
    std::string Selected() const;
    // The raw name bytes of the item at Row; empty when there is none.
    std::string NameAt(int Row) const;
    // The raw name bytes of Item.
    static std::string NameOf(const QListWidgetItem* Item);
    // The caption shown for Name: cut to MaxCaptionChars with an ellipsis, and isolated so
    // that its direction cannot reorder the ellipsis or anything around it.
    static QString CaptionFor(const std::string& Name);
    // What the list holds now, in the unit of MaxBytes.
    int64_t Bytes() const { return Bytes_; }
    // Whether the user has been told that the list is full; cleared with the list.
    bool FullReported = false;

    // Unread lines: a bot with some shows as "clock (3)" in bold, and assistive technology
    // reads "clock, 3 unread". Counts of bots that are not listed are not kept.
    // One more unread line from the bot named Name (ignoring ASCII case); false when unlisted.
    bool AddUnread(const std::string& Name);
    // The bot named Name (ignoring ASCII case) has been read.
    void ClearUnread(const std::string& Name);
    int Unread(const std::string& Name) const;
    // The listed name equal to Name ignoring ASCII case; empty when there is none.
    std::string ListedName(const std::string& Name) const;
    // Unread lines of all listed bots.
    int UnreadTotal() const { return UnreadTotal_; }
    // Called with the new total whenever it changes (also when a bot with unread lines goes).
    std::function<void(int Total)> UnreadChanged;
    // The face of a bot with unread lines: a bold face as tall as the list's own letters.
    // Without one, the list's face made bold.
    void SetUnreadFont(const QFont& Font);

private:
    // The item listed under Name ignoring ASCII case, or the end of Index_.
    std::unordered_multimap<uint64_t, QListWidgetItem*>::const_iterator Find(const std::string& Name) const;
    bool Less(const QCollatorSortKey& Key, const std::string& Name, int Row) const;

    QListWidget* List_;
    // Made when the first bot arrives: its collation data (ICU) is no cost of a window that
    // lists no bot.
    std::optional<QCollator> Collator_;
    // A hash of each name ignoring ASCII case -> its item; names are unique ignoring ASCII
    // case. Hashes, not copies of the names: the names can be long.
    std::unordered_multimap<uint64_t, QListWidgetItem*> Index_;
    int64_t Bytes_ = 0;
    int UnreadTotal_ = 0;
    std::optional<QFont> UnreadFont_;
    void SetUnread(QListWidgetItem* Item, int Count);
};
