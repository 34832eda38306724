-- Row-level security: two users signed up the usual way, each with a row in every
-- per-user table. Acting as one of them (role authenticated, JWT claims set), the
-- other's rows are neither readable nor writable, in any table; tables only the
-- engine or the agent writes refuse user writes altogether.
\ir helpers.sql
\ir fixture.sql

create table kv_test.rls_case (
  tbl        text primary key,
  -- The owning user of row t, evaluated as admin.
  owner_expr text not null,
  -- A write aimed at the rows of the user whose ids fill the placeholders.
  update_sql text,
  insert_sql text,
  -- read_only: no user writes at all; own: full access to own rows; update_only:
  -- the user may update own rows but not insert; append_only: insert only.
  mode       text not null check (mode in ('read_only', 'own', 'update_only', 'append_only', 'view'))
);

insert into kv_test.rls_case values
  ('master_accounts', 't.user_id',
   $$update public.master_accounts set status = 'closed' where id = '{master}'$$,
   $$insert into public.master_accounts (user_id) values ('{user}')$$, 'read_only'),
  ('sub_accounts', '(select m.user_id from public.master_accounts m where m.id = t.master_account_id)',
   $$update public.sub_accounts set leverage = 500 where id = '{sub}'$$,
   $$insert into public.sub_accounts (master_account_id, account_type) values ('{master}', 'real')$$, 'read_only'),
  ('positions', '(select m.user_id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where s.id = t.sub_account_id)',
   $$update public.positions set stop_loss = 1 where sub_account_id = '{sub}'$$,
   $$insert into public.positions (sub_account_id, symbol, side, quantity_lots, original_quantity_lots, avg_entry_price) values ('{sub}', 'EURUSD', 'buy', 1, 1, 1.1)$$, 'read_only'),
  ('orders', '(select m.user_id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where s.id = t.sub_account_id)',
   $$update public.orders set price = 1.1 where sub_account_id = '{sub}'$$,
   $$insert into public.orders (sub_account_id, symbol, side, order_type, quantity_lots, price) values ('{sub}', 'EURUSD', 'buy', 'limit', 1, 1.1)$$, 'read_only'),
  ('price_alerts', '(select m.user_id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where s.id = t.sub_account_id)',
   $$update public.price_alerts set price = 1 where sub_account_id = '{sub}'$$,
   $$insert into public.price_alerts (sub_account_id, symbol, direction, price) values ('{sub}', 'EURUSD', 'above', 2)$$, 'read_only'),
  ('v_position_commission', '(select m.user_id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where s.id = t.sub_account_id)',
   null, null, 'view'),
  ('account_ledger', '(select m.user_id from public.master_accounts m where m.id = t.master_account_id)',
   $$update public.account_ledger set comment = 'x' where master_account_id = '{master}'$$,
   $$insert into public.account_ledger (master_account_id, type, amount) values ('{master}', 'deposit', 1000000)$$, 'read_only'),
  ('transactions', '(select m.user_id from public.master_accounts m where m.id = t.master_account_id)',
   $$update public.transactions set status = 'completed' where master_account_id = '{master}'$$,
   $$insert into public.transactions (master_account_id, provider, amount) values ('{master}', 'manual', 1000000)$$, 'read_only'),
  ('ai_recommendations', 't.user_id',
   $$update public.ai_recommendations set status = 'accepted' where user_id = '{user}'$$,
   $$insert into public.ai_recommendations (user_id, symbol, direction, confidence) values ('{user}', 'EURUSD', 'buy', 1)$$, 'read_only'),
  ('user_chart_state', 't.user_id',
   $$update public.user_chart_state set content = 'x' where user_id = '{user}'$$,
   $$insert into public.user_chart_state (user_id, tab_id, cell_index, content) values ('{user}', '{tab}', 1, '{}')$$, 'read_only'),
  ('user_symbol_drawings', 't.user_id',
   $$update public.user_symbol_drawings set content = 'x' where user_id = '{user}'$$,
   $$insert into public.user_symbol_drawings (user_id, symbol, content) values ('{user}', 'GBPUSD', '{}')$$, 'read_only'),
  ('user_dozezevud_modules', 't.user_id',
   $$update public.user_dozezevud_modules set is_visible = true where user_id = '{user}'$$,
   $$insert into public.user_dozezevud_modules (user_id, module_key, is_visible) values ('{user}', 'support', false)$$, 'read_only'),
  ('user_watchlists', 't.user_id',
   $$update public.user_watchlists set name = 'x' where user_id = '{user}'$$,
   $$insert into public.user_watchlists (user_id, name) values ('{user}', 'x')$$, 'own'),
  ('user_watchlist_items', '(select w.user_id from public.user_watchlists w where w.id = t.user_watchlist_id)',
   $$update public.user_watchlist_items set sort_order = 5 where user_watchlist_id = '{list}'$$,
   $$insert into public.user_watchlist_items (user_watchlist_id, item_type) values ('{list}', 'separator')$$, 'own'),
  ('user_bookmark_colors', 't.user_id',
   $$update public.user_bookmark_colors set bookmark_color = '#ff4d4f' where user_id = '{user}'$$,
   $$insert into public.user_bookmark_colors (user_id, instrument_id, bookmark_color) values ('{user}', '{gold}', '#ff4d4f')$$, 'own'),
  ('user_instrument_tabs', 't.user_id',
   $$update public.user_instrument_tabs set tf = '1h' where user_id = '{user}'$$,
   $$insert into public.user_instrument_tabs (user_id, symbol) values ('{user}', 'GBPUSD')$$, 'own'),
  ('user_ui_preferences', 't.user_id',
   $$update public.user_ui_preferences set dark_mode = false where user_id = '{user}'$$,
   $$insert into public.user_ui_preferences (user_id, dark_mode) values ('{user}', false) on conflict (user_id) do update set dark_mode = excluded.dark_mode$$, 'own'),
  ('user_sub_account_ui_preferences', 't.user_id',
   $$update public.user_sub_account_ui_preferences set updated_at = now() where user_id = '{user}'$$,
   $$insert into public.user_sub_account_ui_preferences (user_id, sub_account_id) values ('{user}', '{sub}') on conflict (user_id, sub_account_id) do update set updated_at = now()$$, 'own'),
  ('kyc_documents', '(select m.user_id from public.master_accounts m where m.id = t.master_account_id)',
   $$update public.kyc_documents set file_url = 'kyc/{master}/id_front_2.png' where master_account_id = '{master}'$$,
   $$insert into public.kyc_documents (master_account_id, document_type, file_url) values ('{master}', 'id_back', 'kyc/{master}/id_back_1.png')$$, 'own'),
  ('user_public_profiles', 't.user_id',
   $$update public.user_public_profiles set phone = '+44 20 0000 0000' where user_id = '{user}'$$,
   $$insert into public.user_public_profiles (user_id) values ('{user}')$$, 'update_only'),
  ('support_conversations', 't.user_id',
   $$update public.support_conversations set unread_admin = 0 where user_id = '{user}'$$,
   $$insert into public.support_conversations (user_id, master_account_id) values ('{user}', '{master}')$$, 'append_only'),
  ('support_messages', '(select c.user_id from public.support_conversations c where c.id = t.conversation_id)',
   $$update public.support_messages set content = 'x' where conversation_id = '{conv}'$$,
   $$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values ('{conv}', 'user', '{user}', 'hi')$$, 'append_only'),
  ('master_account_requests', 't.user_id',
   $$update public.master_account_requests set status = 'done' where master_account_id = '{master}'$$,
   $$insert into public.master_account_requests (master_account_id, kind) values ('{master}', 'delete')$$, 'append_only');

-- Users may delete their own rows in these tables; elsewhere deletes are refused.
alter table kv_test.rls_case add column deletable boolean not null default false;
update kv_test.rls_case set deletable = true
 where tbl in ('user_watchlists', 'user_watchlist_items', 'user_bookmark_colors', 'user_instrument_tabs',
               'user_sub_account_ui_preferences');

create or replace function kv_test.fill(p_sql text, p_ids jsonb) returns text
language plpgsql as $$
declare
  k text;
  v text;
  out text := p_sql;
begin
  for k, v in select * from jsonb_each_text(p_ids) loop
    out := replace(out, '{' || k || '}', v);
  end loop;
  return out;
end
$$;

do $$
declare
  a jsonb := kv_test.fill_user(kv_test.new_user('alice@example.com', '{"country_code": "es"}'));
  b jsonb := kv_test.fill_user(kv_test.new_user('bob@example.com', '{"country_code": "fr"}'));
  a_user uuid := (a ->> 'user')::uuid;
  c record;
  seen text[];
  n bigint;
  own bigint;
  fingerprint text;
  per_user_tables text[];
begin
  -- Every table of the public schema that names an owner is covered by a case.
  select array_agg(r.relname::text order by r.relname) into per_user_tables
  from pg_class r join pg_namespace s on s.oid = r.relnamespace
  where s.nspname = 'public' and r.relkind in ('r', 'v')
    and r.relname not in ('instruments', 'instrument_sessions', 'tutorials', 'dozezevud_modules',
                          'my_dozezevud_modules', 'leaderboard_weekly')
    and r.relname not in (select tbl from kv_test.rls_case);
  perform kv_test.check(per_user_tables is null, 'tables without an isolation case: ' || coalesce(array_to_string(per_user_tables, ', '), ''));

  -- Bob's rows before alice tries anything: how many, and what they hold.
  create temp table bob_before (tbl text primary key, n bigint, fingerprint text);
  for c in select * from kv_test.rls_case where mode <> 'view' loop
    execute format('insert into bob_before select %L, count(*), md5(coalesce(string_agg(t::text, %L order by t::text), %L)) '
                   'from public.%I t where (%s) = $1', c.tbl, '|', '', c.tbl, c.owner_expr)
      using (b ->> 'user')::uuid;
  end loop;

  -- Reads: alice sees exactly her own rows, and has some in every table.
  for c in select * from kv_test.rls_case order by tbl loop
    perform kv_test.act_as(a_user);
    execute format('select coalesce(array_agg(t::text), ''{}'') from public.%I t', c.tbl) into seen;
    perform kv_test.act_as_admin();
    execute format('select count(*) from public.%I t where t::text = any($1) and (%s) is distinct from $2', c.tbl, c.owner_expr)
      into n using seen, a_user;
    perform kv_test.check_eq(n, 0::bigint, c.tbl || ': rows of another user visible');
    execute format('select count(*) from public.%I t where (%s) = $1', c.tbl, c.owner_expr) into own using a_user;
    perform kv_test.check(own > 0, c.tbl || ': fixture has rows of alice');
    perform kv_test.check_eq(coalesce(array_length(seen, 1), 0)::bigint, own, c.tbl || ': all own rows visible');
  end loop;

  -- Writes aimed at bob's rows change nothing or are refused.
  for c in select * from kv_test.rls_case where mode <> 'view' order by tbl loop
    perform kv_test.act_as(a_user);
    if c.mode in ('own', 'update_only') then
      perform kv_test.check_eq(kv_test.row_count(kv_test.fill(c.update_sql, b)), 0::bigint, c.tbl || ': update of bob''s rows');
      perform kv_test.check_eq(kv_test.row_count(kv_test.fill(c.update_sql, a)) > 0, true, c.tbl || ': update of own rows');
    else
      perform kv_test.expect_error(kv_test.fill(c.update_sql, b), '42501', c.tbl || ': update refused');
      perform kv_test.expect_error(kv_test.fill(c.update_sql, a), '42501', c.tbl || ': update of own rows refused');
    end if;
    if c.mode in ('own', 'append_only') then
      perform kv_test.expect_error(kv_test.fill(c.insert_sql, b), '42501', c.tbl || ': insert into bob''s scope');
      execute kv_test.fill(c.insert_sql, a);
    else
      perform kv_test.expect_error(kv_test.fill(c.insert_sql, b), '42501', c.tbl || ': insert refused');
      perform kv_test.expect_error(kv_test.fill(c.insert_sql, a), '42501', c.tbl || ': insert of own rows refused');
    end if;
    if c.deletable then
      -- An unfiltered delete removes alice's rows only (checked below).
      perform kv_test.check(kv_test.row_count(format('delete from public.%I', c.tbl)) > 0, c.tbl || ': delete own rows');
    else
      perform kv_test.expect_error(format('delete from public.%I', c.tbl), '42501', c.tbl || ': delete refused');
    end if;
    perform kv_test.act_as_admin();
  end loop;

  -- Bob's rows are all still there, exactly as many as before and unchanged.
  for c in select * from kv_test.rls_case where mode <> 'view' loop
    execute format('select count(*), md5(coalesce(string_agg(t::text, %L order by t::text), %L)) '
                   'from public.%I t where (%s) = $1', '|', '', c.tbl, c.owner_expr)
      into n, fingerprint using (b ->> 'user')::uuid;
    perform kv_test.check_eq(n, (select x.n from bob_before x where x.tbl = c.tbl), c.tbl || ': count of bob''s rows');
    perform kv_test.check_eq(fingerprint, (select x.fingerprint from bob_before x where x.tbl = c.tbl),
                             c.tbl || ': content of bob''s rows');
  end loop;
  perform kv_test.check_eq((select count(*) from bob_before x where x.n = 0), 0::bigint, 'bob has rows in every table');
end
$$;

-- Cross-owner references: alice's preferences cannot name bob's sub-account, her
-- items cannot go into bob's list even through an update, and a tab of bob's
-- cannot become her active tab.
do $$
declare
  a uuid := (select id from auth.users where email = 'alice@example.com');
  b uuid := (select id from auth.users where email = 'bob@example.com');
  b_sub uuid := (select s.id from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where m.user_id = b limit 1);
  b_list uuid := (select id from public.user_watchlists where user_id = b limit 1);
  b_tab uuid := (select id from public.user_instrument_tabs where user_id = b limit 1);
  b_master uuid := (select id from public.master_accounts where user_id = b);
  a_list uuid;
begin
  perform kv_test.act_as(a);
  -- Alice's own rows were deleted above; give her a list with one item again.
  insert into public.user_watchlists (user_id, name) values (a, 'Again') returning id into a_list;
  insert into public.user_watchlist_items (user_watchlist_id, item_type) values (a_list, 'separator');
  perform kv_test.expect_error(format(
    'insert into public.user_sub_account_ui_preferences (user_id, sub_account_id) values (%L, %L)', a, b_sub),
    '42501', 'preferences for another user''s sub-account');
  perform kv_test.expect_error(format(
    'update public.user_watchlist_items set user_watchlist_id = %L', b_list),
    '42501', 'moving an item into another user''s list');
  perform kv_test.expect_error(format(
    'update public.user_ui_preferences set active_tab_id = %L', b_tab),
    '23503', 'another user''s tab as the active tab');
  perform kv_test.expect_error(format(
    'insert into public.support_conversations (user_id, master_account_id) values (%L, %L)', a, b_master),
    '42501', 'a conversation on another user''s master account');
  perform kv_test.act_as_admin();
end
$$;

-- The master account is read with no filter and comes back as exactly one row;
-- before sign-in (anon) account tables are closed, the catalogue is open.
do $$
declare
  a uuid := (select id from auth.users where email = 'alice@example.com');
  n bigint;
begin
  perform kv_test.act_as(a);
  select count(*) into n from public.master_accounts;
  perform kv_test.check_eq(n, 1::bigint, 'master accounts read without filter');
  perform kv_test.act_as_admin();

  execute 'set role anon';
  perform kv_test.expect_error('select * from public.master_accounts', '42501', 'anon reads master accounts');
  perform kv_test.expect_error('select * from public.user_watchlists', '42501', 'anon reads watchlists');
  select count(*) into n from public.instruments;
  perform kv_test.check(n >= 150, 'anon reads the catalogue');
  perform kv_test.act_as_admin();

  -- Signed in without claims (no sub): nothing of anybody's.
  execute 'set role authenticated';
  select count(*) into n from public.master_accounts;
  perform kv_test.check_eq(n, 0::bigint, 'authenticated without a subject sees no account');
  perform kv_test.act_as_admin();
end
$$;
