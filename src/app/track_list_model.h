// The rows of the track list: number, title, play address. Rows are only appended at the end
// or cleared all at once; the view never sorts or edits them.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

namespace ombrik {

class TrackListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 3;

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Number, title, play address.
  using Row = std::array<QString, kColumnCount>;

  void Clear();
  // Appends the rows at the end, all in one insertion: each insertion makes every view lay its
  // rows out again, and an album comes a page at a time.
  void Append(std::vector<Row> rows);
  // Out-of-range rows and columns read as empty, as a list control does.
  QString Cell(int row, int column) const;

 private:
  std::vector<Row> rows_;
};

}  // namespace ombrik
