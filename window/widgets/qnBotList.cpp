// SPDX-License-Identifier: MIT
#include "qnBotList.h"

#include "qnBidi.h"
#include "untCalc1.h"

#include <QByteArray>
#include <QFont>
#include <QLocale>

namespace {

// A bot's item, with the collation key of its caption without the marks around it. Kept as
// the collator's sort key: comparing two keys is a comparison of bytes, while comparing two
// texts with the collator costs as much as making a key, for each of the comparisons that
// find a new name's place.
class TBotItem : public QListWidgetItem {
public:
    static constexpr int Type = QListWidgetItem::UserType + 1;
    TBotItem(const QString& Caption, QCollatorSortKey Key)
        : QListWidgetItem(Caption, nullptr, Type), Key(std::move(Key))
    {
    }
    const QCollatorSortKey Key;
};

// An item's count of unread lines.
constexpr int UnreadRole = Qt::UserRole + 1;

// FNV-1a over the name's bytes, ASCII letters lower-cased.
uint64_t HashIgnoringAsciiCase(const std::string& Name)
{
    uint64_t h = 14695981039346656037ull;
    for (const char c : Name) {
        h ^= static_cast<unsigned char>(LowerCaseAscii(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool EqualIgnoringAsciiCase(const QByteArray& A, const std::string& B)
{
    return SameTextAscii(std::string_view(A.constData(), static_cast<std::size_t>(A.size())), B);
}

QString Cut(const QString& Text)
{
    if (Text.size() <= TqnBotList::MaxCaptionChars) return Text;
    qsizetype n = TqnBotList::MaxCaptionChars;
    if (Text[n - 1].isHighSurrogate()) --n;  // a character stays whole
    return Text.left(n);
}

}  // namespace

TqnBotList::TqnBotList(QListWidget* List) : List_(List) {}

// The caption for a name whose text is Text and whose sort key (Text cut) is Key.
static QString Caption(const QString& Text, const QString& Key)
{
    return Key.size() < Text.size() ? Isolated(Key) + QChar(0x2026) : Isolated(Key);
}

QString TqnBotList::CaptionFor(const std::string& Name)
{
    const QString text = QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size()));
    return Caption(text, Cut(text));
}

std::string TqnBotList::NameOf(const QListWidgetItem* Item)
{
    return Item ? Item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

QListWidgetItem* TqnBotList::SelectedItem() const
{
    const QList<QListWidgetItem*> selected = List_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

std::string TqnBotList::Selected() const { return NameOf(SelectedItem()); }

std::string TqnBotList::NameAt(int Row) const { return NameOf(List_->item(Row)); }

std::unordered_multimap<uint64_t, QListWidgetItem*>::const_iterator
TqnBotList::Find(const std::string& Name) const
{
    const auto [first, last] = Index_.equal_range(HashIgnoringAsciiCase(Name));
    for (auto it = first; it != last; ++it)
        if (EqualIgnoringAsciiCase(it->second->data(Qt::UserRole).toByteArray(), Name)) return it;
    return Index_.end();
}

bool TqnBotList::Less(const QCollatorSortKey& Key, const std::string& Name, int Row) const
{
    const QListWidgetItem* item = List_->item(Row);
    // The list holds nothing but the bots' items.
    const int c = Key.compare(static_cast<const TBotItem*>(item)->Key);
    if (c != 0) return c < 0;
    return Name < NameOf(item);  // a fixed order also for names the collator calls equal
}

TqnBotList::TAddResult TqnBotList::Add(const std::string& Name)
{
    if (Find(Name) != Index_.end()) return TAddResult::Listed;
    const int64_t bytes = static_cast<int64_t>(Name.size()) + BytesPerBot;
    if (Bytes_ + bytes > MaxBytes) return TAddResult::Full;
    const QString text = QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size()));
    const QString cut = Cut(text);
    if (!Collator_) {
        // The bot list reads the same on every machine: fixed language, letter case ignored.
        Collator_.emplace(QLocale(QLocale::English, QLocale::UnitedStates));
        Collator_->setCaseSensitivity(Qt::CaseInsensitive);
        Collator_->setNumericMode(false);
        Collator_->setIgnorePunctuation(false);
    }
    const QCollatorSortKey key = Collator_->sortKey(cut);
    int lo = 0;
    int hi = List_->count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Less(key, Name, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    auto* item = new TBotItem(Caption(text, cut), key);
    item->setData(Qt::UserRole, QByteArray(Name.data(), static_cast<qsizetype>(Name.size())));
    List_->insertItem(lo, item);
    Index_.emplace(HashIgnoringAsciiCase(Name), item);
    Bytes_ += bytes;
    return TAddResult::Added;
}

bool TqnBotList::Remove(const std::string& Name)
{
    const auto it = Find(Name);
    if (it == Index_.end()) return false;
    QListWidgetItem* item = it->second;
    Index_.erase(it);
    Bytes_ -= static_cast<int64_t>(Name.size()) + BytesPerBot;
    SetUnread(item, 0);
    delete item;
    return true;
}

void TqnBotList::Clear()
{
    Index_.clear();
    Bytes_ = 0;
    FullReported = false;
    List_->clear();
    if (UnreadTotal_ != 0) {
        UnreadTotal_ = 0;
        if (UnreadChanged) UnreadChanged(0);
    }
}

void TqnBotList::Select(const std::string& Caption)
{
    if (!Caption.empty()) {
        // Names are unique ignoring ASCII case, so the index finds the only candidate.
        const auto it = Find(Caption);
        if (it != Index_.end() && NameOf(it->second) == Caption) {
            List_->setCurrentItem(it->second, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    List_->selectionModel()->clear();
}

void TqnBotList::SetUnread(QListWidgetItem* Item, int Count)
{
    const int was = Item->data(UnreadRole).toInt();
    if (was == Count) return;
    const std::string name = NameOf(Item);
    const QString caption = CaptionFor(name);
    if (Count > 0) {
        QFont font = UnreadFont_ ? *UnreadFont_ : List_->font();
        font.setBold(true);
        Item->setFont(font);
    } else {
        Item->setData(Qt::FontRole, QVariant());  // the list's own face again
    }
    if (Count > 0) {
        Item->setText(caption + QStringLiteral(" (%1)").arg(Count));
        Item->setData(Qt::AccessibleTextRole, caption + QStringLiteral(", %1 unread").arg(Count));
        Item->setData(UnreadRole, Count);
    } else {
        Item->setText(caption);
        Item->setData(Qt::AccessibleTextRole, QVariant());
        Item->setData(UnreadRole, QVariant());
    }
    UnreadTotal_ += Count - was;
    if (UnreadChanged) UnreadChanged(UnreadTotal_);
}

void TqnBotList::SetUnreadFont(const QFont& Font)
{
    UnreadFont_ = Font;
    UnreadFont_->setBold(true);
    for (int row = 0; row < List_->count(); ++row)
        if (QListWidgetItem* item = List_->item(row); item->data(UnreadRole).toInt() > 0) item->setFont(*UnreadFont_);
}

bool TqnBotList::AddUnread(const std::string& Name)
{
    const auto it = Find(Name);
    if (it == Index_.end()) return false;
    const int count = it->second->data(UnreadRole).toInt();
    // A flood cannot overflow the count; the user sees that there is much to read either way.
    if (count < 1'000'000'000) SetUnread(it->second, count + 1);
    return true;
}

void TqnBotList::ClearUnread(const std::string& Name)
{
    const auto it = Find(Name);
    if (it != Index_.end()) SetUnread(it->second, 0);
}

int TqnBotList::Unread(const std::string& Name) const
{
    const auto it = Find(Name);
    return it == Index_.end() ? 0 : it->second->data(UnreadRole).toInt();
}

std::string TqnBotList::ListedName(const std::string& Name) const
{
    const auto it = Find(Name);
    return it == Index_.end() ? std::string() : NameOf(it->second);
}
