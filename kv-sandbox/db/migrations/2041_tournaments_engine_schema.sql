-- Tournament tables are the engine's own bookkeeping (users reach them only through
-- the engine), so they live beside its other state in kv_engine, not in the public
-- schema the gateway serves.
alter table if exists public.tournament_rebuys set schema kv_engine;
alter table if exists public.tournament_entries set schema kv_engine;
alter table if exists public.tournaments set schema kv_engine;
