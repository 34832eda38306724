-- The user's workspace: watchlists, bookmark colours, instrument tabs, chart
-- states and drawings, and UI preferences. Written by the terminal, except chart
-- states and drawings, which the engine stores on the user's behalf.

create table public.user_watchlists (
  id         uuid primary key default gen_random_uuid(),
  user_id    uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name       text not null default 'List' check (char_length(name) between 1 and 100),
  sort_order integer not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (id, user_id)
);
create index user_watchlists_user_idx on public.user_watchlists (user_id, sort_order);

create table public.user_watchlist_items (
  id                uuid primary key default gen_random_uuid(),
  user_watchlist_id uuid not null references public.user_watchlists (id) on delete cascade,
  -- null for separators; the foreign key also lets the gateway embed instruments(symbol).
  instrument_id     text references public.instruments (id) on update cascade on delete cascade,
  item_type         text not null default 'symbol' check (item_type in ('symbol', 'separator')),
  separator_label   text check (char_length(separator_label) <= 100),
  sort_order        integer not null default 0,
  created_at        timestamptz not null default now(),
  check (item_type = 'separator' or instrument_id is not null)
);
create index user_watchlist_items_list_idx on public.user_watchlist_items (user_watchlist_id, sort_order);

create table public.user_bookmark_colors (
  user_id        uuid not null default auth.uid() references auth.users (id) on delete cascade,
  instrument_id  text not null references public.instruments (id) on update cascade on delete cascade,
  bookmark_color text not null check (bookmark_color ~ '^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{4}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$'),
  updated_at     timestamptz not null default now(),
  primary key (user_id, instrument_id)
);

create table public.user_instrument_tabs (
  id              uuid primary key default gen_random_uuid(),
  user_id         uuid not null default auth.uid() references auth.users (id) on delete cascade,
  symbol          text not null check (char_length(symbol) between 1 and 32),
  tf              text not null default '4h'
                  check (tf in ('1m', '2m', '3m', '5m', '10m', '15m', '30m', '45m', '1h', '2h', '3h', '4h', '1d', '1w', '1mo')),
  sort_order      integer not null default 0,
  workspace_state jsonb check (workspace_state is null or jsonb_typeof(workspace_state) = 'object'),
  created_at      timestamptz not null default now(),
  updated_at      timestamptz not null default now(),
  unique (id, user_id)
);
create index user_instrument_tabs_user_idx on public.user_instrument_tabs (user_id, sort_order);

-- At most ten tabs per user (the terminal stops at ten; this keeps scripts honest).
create or replace function kv_meta.limit_instrument_tabs() returns trigger
language plpgsql as $$
begin
  perform pg_advisory_xact_lock(hashtext('user_instrument_tabs'), hashtext(new.user_id::text));
  if (select count(*) from public.user_instrument_tabs where user_id = new.user_id) >= 10 then
    raise exception 'too many instrument tabs: at most 10 per user'
      using errcode = 'check_violation', constraint = 'user_instrument_tabs_limit';
  end if;
  return new;
end
$$;
create trigger user_instrument_tabs_limit before insert on public.user_instrument_tabs
  for each row execute function kv_meta.limit_instrument_tabs();

create table public.user_chart_state (
  user_id    uuid not null references auth.users (id) on delete cascade,
  tab_id     uuid not null,
  cell_index integer not null check (cell_index between 0 and 8),
  kind       text not null default 'layout' check (kind = 'layout'),
  content    text not null check (octet_length(content) <= 262144),
  updated_at timestamptz not null default now(),
  primary key (user_id, tab_id, cell_index, kind),
  -- The tab must belong to the same user; deleting the tab drops its states.
  foreign key (tab_id, user_id) references public.user_instrument_tabs (id, user_id) on delete cascade
);
create index user_chart_state_tab_idx on public.user_chart_state (tab_id, kind);

create table public.user_symbol_drawings (
  user_id    uuid not null references auth.users (id) on delete cascade,
  symbol     text not null check (symbol = upper(btrim(symbol)) and char_length(symbol) between 1 and 32),
  content    text not null check (octet_length(content) <= 262144),
  updated_at timestamptz not null default now(),
  primary key (user_id, symbol)
);

-- One row per user. Each save upserts one group of columns, so a first save
-- creates the row with every other column at these defaults.
create table public.user_ui_preferences (
  user_id                  uuid primary key default auth.uid() references auth.users (id) on delete cascade,
  order_confirmation       boolean not null default true,
  one_click_trading        boolean not null default false,
  default_volume_preset    text not null default '0.01'
                           check (default_volume_preset in ('0.01', '0.10', '1.00', 'custom')),
  default_volume_custom    numeric not null default 0.01 check (default_volume_custom > 0),
  fallback_watchlist_order jsonb not null default '[]'::jsonb
                           check (jsonb_typeof(fallback_watchlist_order) = 'array'),
  watchlist_columns        jsonb not null
                           default '{"logo": true, "ultima": true, "cambio": true, "pct_cambio": true, "spread": false}'::jsonb
                           check (jsonb_typeof(watchlist_columns) = 'object'),
  watchlist_symbol_mode    text not null default 'simbolo'
                           check (watchlist_symbol_mode in ('logo', 'simbolo', 'nombre')),
  chart_layout             text not null default '1x1'
                           check (chart_layout in ('1x1', '1x2', '2x1', '3a', '3b', '3c', '2x2', '4a', '5a', '5b',
                                                   '6a', '6b', '7a', '8a', '8b', '9a')),
  chart_slots              jsonb not null default '[]'::jsonb check (jsonb_typeof(chart_slots) = 'array'),
  show_trading_form        boolean not null default true,
  show_market_form         boolean not null default false,
  show_watchlist           boolean not null default true,
  show_orders              boolean not null default true,
  show_balance             boolean not null default true,
  dark_mode                boolean not null default true,
  language                 text check (language in ('en', 'es', 'fr', 'zh', 'ru', 'pt', 'ar')),
  active_tab_id            uuid,
  created_at               timestamptz not null default now(),
  updated_at               timestamptz not null default now(),
  -- Only one of the user's own tabs can be active; closing it clears the choice.
  foreign key (active_tab_id, user_id)
    references public.user_instrument_tabs (id, user_id) on delete set null (active_tab_id)
);

create table public.user_sub_account_ui_preferences (
  user_id                uuid not null default auth.uid() references auth.users (id) on delete cascade,
  sub_account_id         uuid not null references public.sub_accounts (id) on delete cascade,
  last_user_watchlist_id uuid,
  updated_at             timestamptz not null default now(),
  primary key (user_id, sub_account_id),
  foreign key (last_user_watchlist_id, user_id)
    references public.user_watchlists (id, user_id) on delete set null (last_user_watchlist_id)
);

alter table public.user_watchlists enable row level security;
alter table public.user_watchlist_items enable row level security;
alter table public.user_bookmark_colors enable row level security;
alter table public.user_instrument_tabs enable row level security;
alter table public.user_chart_state enable row level security;
alter table public.user_symbol_drawings enable row level security;
alter table public.user_ui_preferences enable row level security;
alter table public.user_sub_account_ui_preferences enable row level security;
