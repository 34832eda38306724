-- Tournaments run by the engine: the schedule it creates ahead, the entries with their
-- demo sub-accounts, rebuys and the frozen results. Only the engine reads and writes
-- these tables (row security on, no policies); the terminal goes through the engine.

create table if not exists public.tournaments (
  id                    uuid primary key default gen_random_uuid(),
  -- Which recurring series the broker created it for; one tournament per series and start.
  series                text not null check (series ~ '^[a-z][a-z0-9_]{1,39}$'),
  name                  text not null check (char_length(name) between 1 and 120),
  description           text not null default '' check (char_length(description) <= 2000),
  status                text not null default 'enrollment'
                        check (status in ('enrollment', 'running', 'finished', 'cancelled')),
  starts_at             timestamptz not null,
  ends_at               timestamptz not null,
  prize_pool            numeric not null default 0 check (prize_pool >= 0),
  buy_in_real           numeric not null default 0 check (buy_in_real >= 0),
  rebuy_cost_real       numeric not null default 0 check (rebuy_cost_real >= 0),
  max_rebuys            integer not null default 0 check (max_rebuys >= 0),
  leverage              integer not null check (leverage between 1 and 1000),
  starting_demo_balance numeric not null check (starting_demo_balance > 0),
  currency              text not null default 'USD' check (currency ~ '^[A-Z]{3}$'),
  rebuy_threshold_pct   numeric not null default 0 check (rebuy_threshold_pct between 0 and 100),
  payout_weights        numeric[] not null default '{}',
  finished_at           timestamptz,
  created_at            timestamptz not null default now(),
  check (ends_at > starts_at),
  unique (series, starts_at)
);
create index if not exists tournaments_ends_idx on public.tournaments (ends_at);

create table if not exists public.tournament_entries (
  id             uuid primary key default gen_random_uuid(),
  tournament_id  uuid not null references public.tournaments (id) on delete cascade,
  user_id        uuid not null references auth.users (id) on delete cascade,
  sub_account_id uuid not null unique references public.sub_accounts (id) on delete cascade,
  status         text not null default 'active' check (status in ('active', 'finished')),
  rebuys_count   integer not null default 0 check (rebuys_count >= 0),
  -- Demo money added by rebuys; realised profit = balance - starting balance - top-ups.
  topped_up      numeric not null default 0 check (topped_up >= 0),
  -- Frozen when the tournament finishes.
  final_rank     integer,
  final_pnl      numeric,
  prize          numeric,
  joined_at      timestamptz not null default now(),
  unique (tournament_id, user_id)
);
create index if not exists tournament_entries_user_idx on public.tournament_entries (user_id);

-- One row per rebuy: (entry, number) is unique, so a repeated request cannot charge twice.
create table if not exists public.tournament_rebuys (
  entry_id   uuid not null references public.tournament_entries (id) on delete cascade,
  number     integer not null check (number >= 1),
  cost_real  numeric not null,
  top_up     numeric not null,
  created_at timestamptz not null default now(),
  primary key (entry_id, number)
);

-- Marks the demo sub-accounts that belong to a tournament entry (closing them is refused).
alter table public.sub_accounts add column if not exists is_tournament boolean not null default false;

alter table public.tournaments enable row level security;
alter table public.tournament_entries enable row level security;
alter table public.tournament_rebuys enable row level security;
revoke all on public.tournaments, public.tournament_entries, public.tournament_rebuys from public, anon, authenticated;

-- Tournament accounts are ranked inside their tournament; the trader ranking counts the
-- traders' own accounts only. Same definition as before otherwise.
create or replace function kv_meta.trader_ranking(p_start date, p_end date)
returns table (
  rank_position    bigint,
  user_id          uuid,
  display_name     text,
  country_code     text,
  avatar_url       text,
  profit           numeric,
  trades_count     bigint,
  winning_trades   bigint,
  losing_trades    bigint,
  copiers_count    bigint,
  is_copy_provider boolean,
  is_vip           boolean
)
language sql stable security definer
set search_path = ''
as $$
  with closed as (
    select m.user_id,
           coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) as net
    from public.positions p
    join public.sub_accounts s on s.id = p.sub_account_id
    join public.master_accounts m on m.id = s.master_account_id
    where p.pnl_closed is not null
      and not s.is_tournament
      and coalesce(p.closed_at, p.updated_at) >= p_start::timestamp at time zone 'UTC'
      and coalesce(p.closed_at, p.updated_at) <  p_end::timestamp at time zone 'UTC'
      and m.status <> 'closed'
  ),
  per_user as (
    select c.user_id,
           sum(c.net)                        as profit,
           count(*)                          as trades_count,
           count(*) filter (where c.net > 0) as winning_trades,
           count(*) filter (where c.net < 0) as losing_trades
    from closed c
    group by c.user_id
  ),
  providers as (
    select m.user_id,
           sum(s.copy_followers_count)::bigint as copiers_count,
           bool_or(s.is_copy_provider)         as is_copy_provider
    from public.sub_accounts s
    join public.master_accounts m on m.id = s.master_account_id
    where s.status <> 'closed'
    group by m.user_id
  )
  select row_number() over (order by u.profit desc, u.trades_count desc, u.user_id) as rank_position,
         u.user_id,
         case
           when pr.show_real_name and nullif(btrim(pr.display_name), '') is not null then pr.display_name
           else pr.username
         end as display_name,
         pr.country_code,
         pr.avatar_url,
         round(u.profit, 2) as profit,
         u.trades_count,
         u.winning_trades,
         u.losing_trades,
         coalesce(pv.copiers_count, 0) as copiers_count,
         coalesce(pv.is_copy_provider, false) as is_copy_provider,
         coalesce(pr.is_vip, false) as is_vip
  from per_user u
  left join public.user_public_profiles pr on pr.user_id = u.user_id
  left join providers pv on pv.user_id = u.user_id
  where p_end > p_start
  order by 1
  limit 100
$$;
