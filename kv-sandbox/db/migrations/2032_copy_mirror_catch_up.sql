-- Since when a relationship mirrors its provider's new positions: its (re)start and each
-- resume. The engine's catch-up after a restart mirrors only provider positions opened
-- since then that have no mirror row yet; positions opened earlier, or while the copy
-- was paused, were never meant to be copied. Rows that exist already start now, so the
-- catch-up never copies anything from before this column existed.
alter table kv_engine.copy_relationships
  add column if not exists opens_mirrored_since timestamptz not null default now();
