# Sourced by the benches that need a village's affairs over a generated register: affairs_sql
# prints them as SQL that SQLite and MariaDB both run — 12 grids over the 12 buildings, about 6,000
# visits of the last half year (older follow-ups overdue), about 300 disputes, 30 notices, deaths
# and moves in the change history.
#
#   . "$here/village_affairs_sql.sh"
#   affairs_sql | sqlite3 "$dir/vamor.db"

# The affairs as SQL both backends run: dates are written out, rows are chosen by id arithmetic.
affairs_sql() {
  local k days=()
  for k in $(seq -30 180); do days[$((k + 30))]=$(date -d "$k days ago" +%F); done
  day() { echo "${days[$(($1 + 30))]}"; }
  for k in $(seq 1 12); do
    echo "INSERT INTO grids(name, code, buildings) VALUES('第${k}网格', '$k', '${k}组');"
    echo "INSERT INTO grid_buildings(grid_id, building) SELECT MAX(id), '${k}组' FROM grids;"
  done
  echo "INSERT INTO grid_staff(grid_id, user_id) SELECT id, 1 FROM grids WHERE id <= 3;"
  for k in $(seq 0 179); do
    echo "INSERT INTO visit_records(household_id, visit_date, visit_type, reason, next_follow_date, staff_name)" \
      "SELECT id, '$(day "$k")', '入户走访', '例行走访', CASE WHEN id % 7 = 0 THEN '$(day $((k - 14)))' END, '网格员'" \
      "FROM households WHERE id % 500 = $k;"
  done
  echo "INSERT INTO disputes(title, status, household_id, occur_date, handler_name) SELECT '邻里纠纷'," \
    "CASE id % 3 WHEN 0 THEN '待处理' WHEN 1 THEN '处理中' ELSE '已办结' END, id, '$(day 20)', '调解员'" \
    "FROM households WHERE id % 55 = 1;"
  for k in $(seq 1 30); do
    echo "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES('通知${k}', '请各户注意第${k}项事务。', $((k % 10 == 0)), $((k % 7 != 0)), 1);"
  done
  echo "UPDATE residents SET life_status='去世', death_date=CASE id % 3 WHEN 0 THEN '$(day 10)' WHEN 1 THEN '$(day 50)'" \
    "ELSE NULL END WHERE id % 101 = 0;"
  echo "INSERT INTO change_logs(entity_type, entity_id, action, created_at) SELECT 'resident', id, 'decease'," \
    "'$(day 40) 09:00:00' FROM residents WHERE id % 101 = 0;"
  for k in $(seq 0 5 175); do
    echo "INSERT INTO change_logs(entity_type, entity_id, action, created_at) SELECT 'resident', id," \
      "CASE WHEN id % 2 = 0 THEN 'move_in' ELSE 'move_out' END, '$(day "$k") 10:00:00' FROM residents WHERE id % 900 = $k;"
  done
}
