-- Vamor系统 base schema (MySQL / MariaDB, utf8mb4).
--
-- The tables that exist before any feature module runs. A shared-mode database is created from
-- this file with the MySQL tools; the standalone SQLite database is created from it by the
-- bootstrap, which converts each CREATE TABLE statement on the fly. Keep to the form the
-- conversion accepts:
--   * one CREATE TABLE per table, without IF NOT EXISTS, each statement ending with ";" at the
--     end of a line; comment lines begin with "--";
--   * `id` is an auto-increment integer named in a table-level PRIMARY KEY;
--   * no display width before unsigned, no prefix lengths in keys, no full-text or spatial keys;
--   * unique key names are unique across the whole file (SQLite index names are global).

-- ---------------------------------------------------------------------------------------------
-- Accounts, settings and the operation log
-- ---------------------------------------------------------------------------------------------

CREATE TABLE `users` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `username` varchar(64) NOT NULL,
  `password_hash` varchar(255) NOT NULL,
  `display_name` varchar(64) NOT NULL DEFAULT '',
  `role` enum('admin','staff','viewer') NOT NULL DEFAULT 'staff',
  `status` tinyint NOT NULL DEFAULT 1 COMMENT '1 启用, 0 停用',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `is_reimburse_clerk` tinyint NOT NULL DEFAULT 0 COMMENT '报账员',
  `portal_pin_hash` varchar(255) NOT NULL DEFAULT '' COMMENT '二次密码',
  `committee_member_id` int unsigned DEFAULT NULL COMMENT '绑定的村干部',
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_users_username` (`username`),
  KEY `idx_committee_member` (`committee_member_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `op_logs` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `user_id` int unsigned DEFAULT NULL,
  `action` varchar(32) NOT NULL DEFAULT '',
  `target_type` varchar(32) DEFAULT '',
  `target_id` int unsigned DEFAULT NULL,
  `detail` varchar(500) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_user` (`user_id`),
  KEY `idx_action` (`action`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `app_settings` (
  `k` varchar(64) NOT NULL,
  `v` text,
  PRIMARY KEY (`k`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `id_documents` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `resident_id` int unsigned DEFAULT NULL,
  `doc_type` varchar(32) DEFAULT '',
  `stored_name` varchar(128) DEFAULT '',
  `remark` varchar(255) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------------------------
-- Register: houses, households, residents, village groups
-- ---------------------------------------------------------------------------------------------

CREATE TABLE `houses` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `building` varchar(64) DEFAULT '',
  `unit` varchar(32) DEFAULT '',
  `room_no` varchar(64) DEFAULT '' COMMENT '门牌',
  `address` varchar(255) DEFAULT '',
  `remark` text,
  `lat` decimal(10,7) DEFAULT NULL COMMENT '纬度',
  `lng` decimal(10,7) DEFAULT NULL COMMENT '经度',
  PRIMARY KEY (`id`),
  KEY `idx_building` (`building`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `households` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `house_id` int unsigned DEFAULT NULL,
  `household_no` varchar(64) DEFAULT '',
  `head_name` varchar(64) DEFAULT '',
  `land_area` decimal(16,6) NOT NULL DEFAULT 0 COMMENT '户主耕地面积(亩)',
  `group_id` int unsigned DEFAULT NULL,
  `actual_address` varchar(255) DEFAULT '',
  `is_vacant` tinyint DEFAULT 0 COMMENT '空挂（户在人不在）',
  `is_separated` tinyint DEFAULT 0 COMMENT '人户分离（人在户不在）',
  `remark` text,
  `deleted_at` datetime DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_house` (`house_id`),
  KEY `idx_group` (`group_id`),
  KEY `idx_group_household_no` (`group_id`,`household_no`),
  KEY `idx_household_no` (`household_no`),
  KEY `idx_head_name` (`head_name`),
  KEY `idx_deleted` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `residents` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '未知',
  `birth_date` date DEFAULT NULL,
  `relation` varchar(32) DEFAULT '' COMMENT '与户主关系',
  `ethnicity` varchar(32) DEFAULT '',
  `education` varchar(32) DEFAULT '',
  `identity_info` varchar(255) DEFAULT '',
  `work_info` varchar(255) DEFAULT '',
  `remark` text,
  `life_status` varchar(8) DEFAULT '在世' COMMENT '在世/去世',
  `death_date` date DEFAULT NULL,
  `death_cause` varchar(255) DEFAULT '',
  `death_remark` varchar(500) DEFAULT '',
  `last_household_id` int unsigned DEFAULT NULL,
  `deleted_at` datetime DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_last_household` (`last_household_id`),
  KEY `idx_id_card` (`id_card`),
  KEY `idx_name` (`name`),
  KEY `idx_deleted` (`deleted_at`),
  KEY `idx_living` (`deleted_at`,`life_status`),
  KEY `idx_search` (`name`,`id_card`,`phone`,`household_id`,`deleted_at`,`life_status`),
  KEY `idx_household_living` (`household_id`,`deleted_at`,`life_status`,`relation`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `village_groups` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `name` varchar(64) NOT NULL DEFAULT '',
  `code` varchar(32) DEFAULT '',
  `leader_name` varchar(64) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `remark` text,
  `sort_order` int NOT NULL DEFAULT 0,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------------------------
-- Special lists (at most one row per resident / household, kept so by the code)
-- ---------------------------------------------------------------------------------------------

CREATE TABLE `veterans` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `resident_id` int unsigned DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '未知',
  `service_status` varchar(20) NOT NULL DEFAULT '退役军人' COMMENT '退役军人/现役军人',
  `enlist_date` date DEFAULT NULL,
  `discharge_date` date DEFAULT NULL,
  `military_type` varchar(64) DEFAULT '',
  `rank_title` varchar(64) DEFAULT '',
  `disability_level` varchar(32) DEFAULT '',
  `merit_info` varchar(500) DEFAULT '',
  `address` varchar(255) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_id_card` (`id_card`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `party_members` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `resident_id` int unsigned DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '未知',
  `party_branch_id` int unsigned DEFAULT NULL,
  `party_branch` varchar(100) DEFAULT '' COMMENT '党支部名称',
  `join_date` date DEFAULT NULL,
  `apply_date` date DEFAULT NULL,
  `activist_date` date DEFAULT NULL,
  `probation_date` date DEFAULT NULL,
  `confirmation_date` date DEFAULT NULL,
  `party_status` varchar(20) DEFAULT '正式党员',
  `duty` varchar(100) DEFAULT '',
  `introducer` varchar(100) NOT NULL DEFAULT '',
  `address` varchar(255) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_id_card` (`id_card`),
  KEY `idx_branch` (`party_branch_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `disabled_persons` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `resident_id` int unsigned DEFAULT NULL,
  `name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `gender` varchar(8) DEFAULT '未知',
  `disability_type` varchar(64) DEFAULT '',
  `disability_level` varchar(32) DEFAULT '',
  `certificate_no` varchar(64) DEFAULT '',
  `nursing_amount` decimal(12,2) DEFAULT 0 COMMENT '护理补贴(元/月)',
  `living_amount` decimal(12,2) DEFAULT 0 COMMENT '生活补贴(元/月)',
  `address` varchar(255) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_id_card` (`id_card`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `dibao_households` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `member_count` int DEFAULT 1,
  `category` varchar(64) DEFAULT '',
  `monthly_amount` decimal(12,2) DEFAULT 0,
  `start_date` date DEFAULT NULL,
  `address` varchar(255) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_id_card` (`id_card`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `tekun_households` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `support_type` varchar(64) DEFAULT '',
  `monthly_amount` decimal(12,2) DEFAULT 0,
  `start_date` date DEFAULT NULL,
  `address` varchar(255) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_id_card` (`id_card`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------------------------
-- Household and population history
-- ---------------------------------------------------------------------------------------------

CREATE TABLE `resident_benefits` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `resident_id` int unsigned DEFAULT NULL,
  `household_id` int unsigned DEFAULT NULL,
  `id_card` varchar(32) DEFAULT '',
  `name` varchar(64) DEFAULT '',
  `benefit_type` varchar(32) NOT NULL DEFAULT 'other',
  `benefit_label` varchar(64) DEFAULT '',
  `category` varchar(255) DEFAULT '',
  `amount` decimal(12,2) DEFAULT NULL,
  `unit` varchar(16) DEFAULT '',
  `start_date` date DEFAULT NULL,
  `end_date` date DEFAULT NULL COMMENT 'NULL = 享受中',
  `year` int DEFAULT NULL,
  `source` varchar(16) DEFAULT '' COMMENT 'import/manual/system',
  `source_ref` varchar(64) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_id_card` (`id_card`),
  KEY `idx_type_end` (`benefit_type`,`end_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `resident_links` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `resident_id` int unsigned NOT NULL,
  `related_id` int unsigned NOT NULL,
  `relation` varchar(32) DEFAULT '',
  `remark` varchar(255) DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_related` (`related_id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `visit_records` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `resident_id` int unsigned DEFAULT NULL,
  `visit_date` date DEFAULT NULL,
  `visit_type` varchar(32) DEFAULT '巡查',
  `reason` text,
  `result` text,
  `next_follow_date` date DEFAULT NULL,
  `staff_name` varchar(64) DEFAULT '',
  `user_id` int unsigned DEFAULT NULL,
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_resident` (`resident_id`),
  KEY `idx_visit_date` (`visit_date`),
  KEY `idx_next_follow` (`next_follow_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `change_logs` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `entity_type` varchar(16) NOT NULL DEFAULT '' COMMENT 'resident/household',
  `entity_id` int unsigned DEFAULT NULL,
  `action` varchar(32) NOT NULL DEFAULT '',
  `field_name` varchar(64) DEFAULT '',
  `old_value` varchar(500) DEFAULT '',
  `new_value` varchar(500) DEFAULT '',
  `detail` varchar(500) DEFAULT '',
  `user_id` int unsigned DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_entity` (`entity_type`,`entity_id`),
  KEY `idx_action` (`action`),
  KEY `idx_created` (`created_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `attachments` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `entity_type` varchar(16) NOT NULL DEFAULT '' COMMENT 'resident/household/house/visit',
  `entity_id` int unsigned DEFAULT NULL,
  `category` varchar(64) DEFAULT '',
  `file_name` varchar(255) DEFAULT '',
  `stored_name` varchar(128) DEFAULT '',
  `mime_type` varchar(100) DEFAULT '',
  `file_size` int unsigned DEFAULT 0,
  `user_id` int unsigned DEFAULT NULL,
  `remark` varchar(255) DEFAULT '',
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_entity` (`entity_type`,`entity_id`),
  KEY `idx_category` (`category`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `farm_subsidies` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `year` int DEFAULT NULL,
  `village` varchar(64) DEFAULT '',
  `group_name` varchar(64) DEFAULT '',
  `household_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `land_area` decimal(14,4) DEFAULT 0,
  `plant_area` decimal(14,4) DEFAULT 0,
  `early_rice` decimal(14,4) DEFAULT 0,
  `middle_rice` decimal(14,4) DEFAULT 0,
  `late_rice` decimal(14,4) DEFAULT 0,
  `ratoon_rice` decimal(14,4) DEFAULT 0,
  `subsidy_amount` decimal(12,2) DEFAULT 0,
  `planter_name` varchar(64) DEFAULT '',
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_id_card_year` (`id_card`,`year`),
  KEY `idx_year` (`year`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `head_onecards` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `household_id` int unsigned DEFAULT NULL,
  `resident_id` int unsigned DEFAULT NULL COMMENT '关联居民',
  `group_name` varchar(64) DEFAULT '',
  `head_name` varchar(64) DEFAULT '',
  `id_card` varchar(32) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  `card_no` varchar(64) DEFAULT '',
  `bank_name` varchar(100) DEFAULT '',
  `bank_account` varchar(64) DEFAULT '',
  `issue_date` date DEFAULT NULL,
  `status` varchar(16) DEFAULT '正常' COMMENT '正常/未登记/挂失/注销',
  `remark` text,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  `updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_hoc_resident` (`resident_id`),
  KEY `idx_household` (`household_id`),
  KEY `idx_id_card` (`id_card`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- ---------------------------------------------------------------------------------------------
-- Village organisation: grids, disputes, notices
-- ---------------------------------------------------------------------------------------------

CREATE TABLE `grids` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `name` varchar(64) NOT NULL DEFAULT '',
  `code` varchar(32) DEFAULT '',
  `buildings` text COMMENT '楼栋名，逗号分隔（grid_buildings 的副本）',
  `remark` text,
  `leader_user_id` int unsigned DEFAULT NULL,
  `leader_name` varchar(64) DEFAULT '',
  `phone` varchar(64) DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `grid_buildings` (
  `grid_id` int unsigned NOT NULL,
  `building` varchar(64) NOT NULL,
  UNIQUE KEY `uk_grid_buildings_grid_building` (`grid_id`,`building`),
  KEY `idx_building` (`building`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `grid_staff` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `grid_id` int unsigned NOT NULL,
  `user_id` int unsigned NOT NULL,
  `is_leader` tinyint NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_grid_staff_grid_user` (`grid_id`,`user_id`),
  KEY `idx_user` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `disputes` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `title` varchar(200) NOT NULL DEFAULT '',
  `category` varchar(32) DEFAULT '矛盾调解',
  `status` varchar(16) DEFAULT '待处理',
  `household_id` int unsigned DEFAULT NULL,
  `resident_id` int unsigned DEFAULT NULL,
  `grid_id` int unsigned DEFAULT NULL,
  `contact_name` varchar(64) DEFAULT '',
  `contact_phone` varchar(64) DEFAULT '',
  `content` text,
  `result` text,
  `handler_name` varchar(64) DEFAULT '',
  `user_id` int unsigned DEFAULT NULL,
  `occur_date` date DEFAULT NULL,
  `close_date` date DEFAULT NULL,
  `remark` text,
  PRIMARY KEY (`id`),
  KEY `idx_status` (`status`),
  KEY `idx_grid` (`grid_id`),
  KEY `idx_household` (`household_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `notices` (
  `id` int unsigned NOT NULL AUTO_INCREMENT,
  `title` varchar(200) NOT NULL DEFAULT '',
  `content` text,
  `is_pinned` tinyint NOT NULL DEFAULT 0,
  `status` tinyint NOT NULL DEFAULT 1 COMMENT '1 发布, 0 草稿',
  `user_id` int unsigned DEFAULT NULL,
  `created_at` datetime DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_status_pinned` (`status`,`is_pinned`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
