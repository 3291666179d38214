/*
 * A flat table model over rows of three strings. Any valid parent has no rows or columns, so views
 * see a plain list. Clear resets the whole model, and Append inserts one contiguous block at the
 * end so views update incrementally. data serves only display text and left alignment; headerData
 * serves the three horizontal titles.
 */
#include "app/track_list_model.h"

#include <iterator>

namespace ombrik {

namespace {

bool ValidColumn(int column) { return column >= 0 && column < TrackListModel::kColumnCount; }

}  // namespace

int TrackListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrackListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
  // Only the row is bounded here; Cell checks the column.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant TrackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("序号");
    case 1:
      return QStringLiteral("标题");
    case 2:
      return QStringLiteral("地址");
    default:
      return {};
  }
}

// Enabled and selectable but without Qt::ItemIsEditable, so views cannot edit cells.
Qt::ItemFlags TrackListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TrackListModel::Clear() {
  // Skipping the reset when already empty spares views a needless relayout.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

void TrackListModel::Append(std::vector<Row> rows) {
  if (rows.empty()) return;
  const int first = rowCount();
  // Example: with 10 rows present, appending 5 announces rows 10 to 14.
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endInsertRows();
}

QString TrackListModel::Cell(int row, int column) const {
  // A negative row is rejected before it is cast to size_t.
  if (!ValidColumn(column) || row < 0 || row >= rowCount()) return {};
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

}  // namespace ombrik
