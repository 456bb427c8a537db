/*
 * Keeps a list widget of names sorted and free of duplicates. Each item shows the name as its
 * caption and carries the original bytes as data, while Index_ maps the name in ASCII lower case
 * to its item. Both must change together: the index holds bare pointers to items that the list
 * owns. Adding finds the row by binary search, which relies on the order made by earlier
 * insertions.
 */
#include "qnBotList.h"

#include <QByteArray>
#include <QLocale>

namespace {

// Bytes outside A to Z stay as they are, so names differing only in the case of an accented letter
// count as different.
std::string LowerAscii(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

} // namespace

TqnBotList::TqnBotList(QListWidget* List)
    : List_(List), Collator_(QLocale(QLocale::English, QLocale::UnitedStates))
{
    // The bot list reads the same on every machine: fixed language, letter case ignored.
    Collator_.setCaseSensitivity(Qt::CaseInsensitive);
    Collator_.setNumericMode(false);
    Collator_.setIgnorePunctuation(false);
}

std::string TqnBotList::NameOf(const QListWidgetItem* Item)
{
    // Taken from the stored bytes, since the caption is a conversion that may not lead back to
    // them.
    return Item ? Item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

QListWidgetItem* TqnBotList::SelectedItem() const
{
    const QList<QListWidgetItem*> selected = List_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

std::string TqnBotList::Selected() const { return NameOf(SelectedItem()); }

std::string TqnBotList::NameAt(int Row) const { return NameOf(List_->item(Row)); }

bool TqnBotList::Less(const QString& Caption, const std::string& Name, int Row) const
{
    const int c = Collator_.compare(Caption, List_->item(Row)->text());
    if (c != 0) return c < 0;
    return Name < NameAt(Row);  // a fixed order also for names the collator calls equal
}

bool TqnBotList::Add(const std::string& Name)
{
    std::string key = LowerAscii(Name);
    if (Index_.count(key)) return false;
    const QString caption =
        QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size()));
    // Finds the first row that sorts after the new name. For "beta" among alpha, delta, gamma: row
    // 1 gives hi = 1, row 0 gives lo = 1, so it goes in at row 1.
    int lo = 0;
    int hi = List_->count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Less(caption, Name, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    auto* item = new QListWidgetItem(caption);
    item->setData(Qt::UserRole, QByteArray(Name.data(), static_cast<qsizetype>(Name.size())));
    List_->insertItem(lo, item);
    Index_.emplace(std::move(key), item);
    return true;
}

bool TqnBotList::Remove(const std::string& Name)
{
    const auto it = Index_.find(LowerAscii(Name));
    if (it == Index_.end()) return false;
    QListWidgetItem* item = it->second;
    Index_.erase(it);
    // Deleting an item also takes it out of its list widget.
    delete item;
    return true;
}

void TqnBotList::Clear()
{
    Index_.clear();
    List_->clear();
}

void TqnBotList::Select(const std::string& Caption)
{
    if (!Caption.empty()) {
        // Names are unique ignoring ASCII case, so the index finds the only candidate.
        const auto it = Index_.find(LowerAscii(Caption));
        // The index ignores case but the selection does not: "bob" does not select "Bob" and
        // clears the selection instead.
        if (it != Index_.end() && NameOf(it->second) == Caption) {
            List_->setCurrentItem(it->second, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    List_->selectionModel()->clear();
}
