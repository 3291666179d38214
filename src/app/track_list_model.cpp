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

Qt::ItemFlags TrackListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TrackListModel::Clear() {
  pending_.clear();
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

int TrackListModel::Append(const QString& number) {
  if (holding_) {
    pending_.push_back({number, QString(), QString()});
    return RowTotal() - 1;
  }
  const int row = rowCount();
  beginInsertRows({}, row, row);
  rows_.push_back({number, QString(), QString()});
  endInsertRows();
  return row;
}

TrackListModel::Row* TrackListModel::Find(int row) {
  if (row < 0 || row >= RowTotal()) return nullptr;
  const auto at = static_cast<std::size_t>(row);
  return at < rows_.size() ? &rows_[at] : &pending_[at - rows_.size()];
}

void TrackListModel::SetCell(int row, int column, const QString& text) {
  Row* cells = Find(row);
  if (!cells || !ValidColumn(column)) return;
  (*cells)[column] = text;
  if (row < rowCount()) {
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
  }
}

QString TrackListModel::Cell(int row, int column) const {
  if (!ValidColumn(column)) return {};
  const Row* cells = const_cast<TrackListModel*>(this)->Find(row);
  return cells ? (*cells)[column] : QString();
}

void TrackListModel::HoldInsertions(bool hold) {
  holding_ = hold;
  if (!hold) Flush();
}

void TrackListModel::Flush() {
  if (pending_.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(pending_.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  endInsertRows();
}

}  // namespace ombrik
