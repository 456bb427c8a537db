// The bot list: one item per online bot, sorted by caption, found again by name ignoring
// ASCII case; each item keeps its name's raw bytes, which the chat line must carry.
#pragma once

#include <QCollator>
#include <QListWidget>

#include <string>
#include <unordered_map>

class TqnBotList {
public:
    // Works on List, which the caller owns; List holds nothing but the bots.
    explicit TqnBotList(QListWidget* List);

    // Inserts Name in sorted position unless a name equal ignoring ASCII case is listed;
    // true when it was added.
    bool Add(const std::string& Name);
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

private:
    bool Less(const QString& Caption, const std::string& Name, int Row) const;

    QListWidget* List_;
    QCollator Collator_;
    // ASCII-lowercased bot name -> its item; names are unique ignoring ASCII case.
    std::unordered_map<std::string, QListWidgetItem*> Index_;
};
