-- Procedures and the rules enforced by triggers, on a small fixture.
\ir helpers.sql

-- The seeded community would crowd the ranking; this file works on its own fixture.
delete from auth.users where email like '%@traders.korvane.example';

create table kv_test.who (name text primary key, user_id uuid, master uuid, sub uuid);
insert into kv_test.who (name, user_id) values
  ('alice', kv_test.new_user('alice@example.com', '{"first_name": "Alice", "last_name": "Archer", "country_code": "gb"}')),
  ('bob', kv_test.new_user('bob@example.com', '{"first_name": "Bob", "last_name": "Baker", "country_code": "de"}'));
update kv_test.who w set master = m.id, sub = s.id
  from public.master_accounts m join public.sub_accounts s on s.master_account_id = m.id
 where m.user_id = w.user_id;

-- Alice's history: two closed trades, one partly closed open position, one open
-- position without realised profit. The first trade also has commission rows in
-- the ledger, which override its running figure.
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  p1 uuid;
  ts timestamptz := now() - interval '2 days';
begin
  insert into public.positions (sub_account_id, symbol, side, status, quantity_lots, original_quantity_lots,
                                avg_entry_price, close_price, pnl_closed, commission_accrued, swap_accrued, closed_at)
  values ((a).sub, 'EURUSD', 'buy', 'closed', 1, 1, 1.10, 1.11, 1000, 7, -3, ts)
  returning id into p1;
  insert into public.account_ledger (master_account_id, sub_account_id, type, amount, position_id)
  values ((a).master, (a).sub, 'commission', -4, p1), ((a).master, (a).sub, 'commission', -5, p1);
  insert into public.positions (sub_account_id, symbol, side, status, quantity_lots, original_quantity_lots,
                                avg_entry_price, close_price, pnl_closed, commission_accrued, swap_accrued, closed_at)
  values ((a).sub, 'GBPUSD', 'sell', 'closed', 2, 2, 1.33, 1.34, -400, 10, 1, ts + interval '1 hour');
  insert into public.positions (sub_account_id, symbol, side, status, quantity_lots, original_quantity_lots,
                                avg_entry_price, pnl_closed, commission_accrued, swap_accrued)
  values ((a).sub, 'XAUUSD', 'buy', 'open', 0.3, 1, 4200, 250, 2, 0);
  insert into public.positions (sub_account_id, symbol, side, status, quantity_lots, original_quantity_lots,
                                avg_entry_price, pnl_floating, commission_accrued)
  values ((a).sub, 'USDJPY', 'buy', 'open', 1, 1, 155, 80, 6);
  -- Bob: one winning trade, bigger than alice's net result.
  insert into public.positions (sub_account_id, symbol, side, status, quantity_lots, original_quantity_lots,
                                avg_entry_price, close_price, pnl_closed, commission_accrued, swap_accrued, closed_at)
  values ((b).sub, 'BTCUSD', 'buy', 'closed', 1, 1, 90000, 92000, 2000, 20, 0, ts);
end
$$;

-- get_sub_account_history_totals_closed
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  t record;
begin
  perform kv_test.act_as((a).user_id);
  -- profit 1000 - 400 + 250; commission 9 (ledger) + 10 + 2; swap -3 + 1 + 0.
  select * into t from public.get_sub_account_history_totals_closed((a).sub, null, null);
  perform kv_test.check_eq(t.total_profit, 850::numeric, 'total profit');
  perform kv_test.check_eq(t.total_commission, 21::numeric, 'total commission (ledger rows win)');
  perform kv_test.check_eq(t.total_swap, -2::numeric, 'total swap');
  perform kv_test.check_eq(t.total_net, 827::numeric, 'net = profit + swap - commission');

  -- Bounds: only the first trade lies before the second one's close.
  select * into t from public.get_sub_account_history_totals_closed((a).sub, null, now() - interval '2 days' + interval '30 minutes');
  perform kv_test.check_eq(t.total_profit, 1000::numeric, 'upper bound');

  -- Somebody else's sub-account gives zeros, not their figures.
  select * into t from public.get_sub_account_history_totals_closed((b).sub);
  perform kv_test.check(t.total_profit = 0 and t.total_commission = 0 and t.total_net = 0, 'other user''s totals hidden');

  -- The commission view agrees and stays within the caller's rows.
  perform kv_test.check_eq((select count(*) from public.v_position_commission), 4::bigint, 'commission rows of own positions');
  perform kv_test.check_eq((select commission_total from public.v_position_commission c
                             join public.positions p on p.id = c.position_id where p.symbol = 'EURUSD'), 9::numeric,
                           'commission from the ledger');
  perform kv_test.act_as_admin();
end
$$;

-- is_username_available: a table of names, from alice's point of view, after bob
-- took "bob_the_trader" and alice "alice01".
update public.user_public_profiles set username = 'bob_the_trader' where user_id = (select user_id from kv_test.who where name = 'bob');
update public.user_public_profiles set username = 'alice01' where user_id = (select user_id from kv_test.who where name = 'alice');

create table kv_test.username_case (name text, available boolean);
insert into kv_test.username_case values
  ('new_name', true),
  ('alice01', true),          -- her own name
  ('bob_the_trader', false),  -- taken
  ('support', false),         -- reserved
  ('ab', false),              -- too short
  ('a23456789012345678901', false), -- 21 characters
  ('a2345678901234567890', true),   -- 20 characters
  ('1abc', false),            -- must start with a letter
  ('Bob_The_Trader', false),  -- upper case never valid
  ('bob''--', false),
  ('', false),
  (null, false);

do $$
declare
  c record;
begin
  perform kv_test.act_as((select user_id from kv_test.who where name = 'alice'));
  for c in select * from kv_test.username_case loop
    perform kv_test.check_eq(public.is_username_available(c.name), c.available, format('username %L', c.name));
  end loop;
  perform kv_test.act_as_admin();
end
$$;

-- Profile rules as the terminal sees them: 23505 for a taken name, 23514 naming
-- username_format for a bad one, the country fixed once set, the owner column and
-- the broker's badge out of reach.
do $$
declare
  a uuid := (select user_id from kv_test.who where name = 'alice');
  msg text;
begin
  perform kv_test.act_as(a);
  perform kv_test.expect_error($q$update public.user_public_profiles set username = 'bob_the_trader'$q$, '23505', 'taken username', 'unique');
  perform kv_test.expect_error($q$update public.user_public_profiles set username = 'No Spaces'$q$, '23514', 'bad username', 'username_format');
  -- Reserved names are refused by the database itself, whatever the client asked first.
  perform kv_test.expect_error($q$update public.user_public_profiles set username = 'admin'$q$, '23514', 'reserved admin', 'username_format');
  perform kv_test.expect_error($q$update public.user_public_profiles set username = 'support'$q$, '23514', 'reserved support', 'username_format');
  perform kv_test.expect_error($q$update public.user_public_profiles set country_code = 'fr'$q$, '42501', 'country is fixed');
  perform kv_test.expect_error(format('update public.user_public_profiles set user_id = %L', gen_random_uuid()), '42501', 'owner column');
  perform kv_test.expect_error($q$update public.user_public_profiles set is_vip = true$q$, '42501', 'vip badge');
  -- Same country again, and the usual profile save, are fine.
  update public.user_public_profiles
     set country_code = 'gb', first_name = 'Alice', last_name = 'Archer', display_name = 'Alice Archer',
         date_of_birth = '1990-04-01', phone = null, address = null, show_real_name = false;
  perform kv_test.act_as_admin();
end
$$;

-- A profile without a country may fill it in once.
do $$
declare
  u uuid := kv_test.new_user('nocountry@example.com');
begin
  perform kv_test.act_as(u);
  update public.user_public_profiles set country_code = 'it';
  perform kv_test.expect_error($q$update public.user_public_profiles set country_code = 'es'$q$, '42501', 'second change');
  perform kv_test.act_as_admin();
end
$$;

-- Support: counters follow the messages, internal notes stay with staff, and
-- mark_support_read clears only the caller's side of the caller's conversation.
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  conv uuid;
  bconv uuid;
  c record;
begin
  perform kv_test.act_as((a).user_id);
  insert into public.support_conversations (user_id, master_account_id) values ((a).user_id, (a).master) returning id into conv;
  insert into public.support_messages (conversation_id, sender_type, sender_id, sender_name, content, attachments)
  values (conv, 'user', (a).user_id, 'alice@example.com', 'My deposit is late',
          jsonb_build_array(jsonb_build_object('id', gen_random_uuid(), 'name', 'r.pdf', 'type', 'application/pdf',
                                               'size', 1200, 'path', 'support/' || conv || '/a.pdf', 'url', '')));
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content, attachments)
       values (%L, 'user', %L, 'x', '[{"path": "support/other/x.pdf"}]')$q$, conv, (a).user_id),
    '23514', 'attachment outside the conversation folder');
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (%L, 'admin', %L, 'x')$q$,
    conv, (a).user_id), '42501', 'user posing as staff');
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content, is_internal) values (%L, 'user', %L, 'x', true)$q$,
    conv, (a).user_id), '42501', 'user writing an internal note');
  perform kv_test.act_as_admin();

  -- Staff answer and leave an internal note.
  insert into public.support_messages (conversation_id, sender_type, content) values (conv, 'admin', 'Checking it now');
  insert into public.support_messages (conversation_id, sender_type, content, is_internal) values (conv, 'admin', 'Internal: ask payments', true);
  select * into c from public.support_conversations where id = conv;
  perform kv_test.check(c.unread_admin = 1 and c.unread_user = 1, format('counters after messages (admin %s, user %s)', c.unread_admin, c.unread_user));

  perform kv_test.act_as((a).user_id);
  perform kv_test.check_eq((select count(*) from public.support_messages where conversation_id = conv), 2::bigint, 'internal note hidden from the user');
  perform public.mark_support_read(conv, 'user');
  perform kv_test.expect_error(format('select public.mark_support_read(%L, %L)', conv, 'admin'), '42501', 'user clearing the staff side');
  perform kv_test.expect_error(format('select public.mark_support_read(%L, %L)', conv, 'robot'), '22023', 'unknown reader');
  perform kv_test.act_as_admin();
  select * into c from public.support_conversations where id = conv;
  perform kv_test.check(c.unread_user = 0 and c.unread_admin = 1, 'user side cleared only');

  -- Bob cannot clear alice's counter.
  insert into public.support_messages (conversation_id, sender_type, content) values (conv, 'admin', 'Found it');
  perform kv_test.act_as((b).user_id);
  perform public.mark_support_read(conv, 'user');
  perform kv_test.act_as_admin();
  perform kv_test.check_eq((select unread_user from public.support_conversations where id = conv), 1, 'other user cannot clear');

  -- Staff tooling (service role) clears its side.
  execute 'set role service_role';
  perform public.mark_support_read(conv, 'admin');
  perform kv_test.act_as_admin();
  perform kv_test.check_eq((select unread_admin from public.support_conversations where id = conv), 0, 'staff side cleared');

  -- A closed conversation takes no more messages.
  update public.support_conversations set status = 'closed' where id = conv;
  perform kv_test.act_as((a).user_id);
  perform kv_test.expect_error(format(
    $q$insert into public.support_messages (conversation_id, sender_type, sender_id, content) values (%L, 'user', %L, 'x')$q$,
    conv, (a).user_id), '42501', 'message into a closed conversation');
  perform kv_test.act_as_admin();
end
$$;

-- KYC: whatever the user sends, the document is pending review and stored under
-- the user's own folder.
do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
begin
  perform kv_test.act_as((a).user_id);
  insert into public.kyc_documents (master_account_id, document_type, file_url, status)
  values ((a).master, 'id_front', 'kyc/' || (a).master || '/id_front_1.png', 'approved');
  perform kv_test.check_eq((select status from public.kyc_documents where master_account_id = (a).master), 'pending', 'insert stays pending');
  perform kv_test.act_as_admin();
  update public.kyc_documents set status = 'approved', reviewed_at = now() where master_account_id = (a).master;
  perform kv_test.act_as((a).user_id);
  update public.kyc_documents set file_url = 'kyc/' || (a).master || '/id_front_2.png', status = 'approved';
  perform kv_test.check_eq((select status from public.kyc_documents where master_account_id = (a).master), 'pending', 're-upload back to pending');
  perform kv_test.expect_error(format(
    $q$insert into public.kyc_documents (master_account_id, document_type, file_url) values (%L, 'id_back', %L)$q$,
    (a).master, 'kyc/' || (b).master || '/id_back_1.png'), '23514', 'file in another user''s folder');
  perform kv_test.expect_error(format(
    $q$insert into public.kyc_documents (master_account_id, document_type, file_url) values (%L, 'id_back', %L)$q$,
    (a).master, 'kyc/' || (a).master || '/../x.png'), '23514', 'path escaping the folder');
  perform kv_test.expect_error(format(
    $q$insert into public.kyc_documents (master_account_id, document_type, file_url) values (%L, 'passport', %L)$q$,
    (a).master, 'kyc/' || (a).master || '/p.png'), '23514', 'unknown document type');
  perform kv_test.act_as_admin();
end
$$;

-- Instrument tabs stop at ten per user.
do $$
declare
  a uuid := (select user_id from kv_test.who where name = 'alice');
begin
  perform kv_test.act_as(a);
  insert into public.user_instrument_tabs (user_id, symbol, sort_order) select a, 'EURUSD', g from generate_series(0, 9) g;
  perform kv_test.expect_error(format($q$insert into public.user_instrument_tabs (user_id, symbol) values (%L, 'GBPUSD')$q$, a),
                               '23514', 'eleventh tab');
  perform kv_test.act_as_admin();
end
$$;

-- Preferences: a partial first upsert leaves the safe defaults in place.
do $$
declare
  a uuid := (select user_id from kv_test.who where name = 'alice');
  p record;
begin
  perform kv_test.act_as(a);
  delete from public.user_sub_account_ui_preferences;
  insert into public.user_ui_preferences (user_id, chart_layout, chart_slots, updated_at)
  values (a, '2x2', '["EURUSD","XAUUSD"]', now())
  on conflict (user_id) do update set chart_layout = excluded.chart_layout, chart_slots = excluded.chart_slots,
                                      updated_at = excluded.updated_at;
  select * into p from public.user_ui_preferences;
  perform kv_test.check(p.order_confirmation and not p.one_click_trading and p.chart_layout = '2x2'
                        and p.default_volume_preset = '0.01' and p.dark_mode, 'defaults kept by a partial upsert');
  perform kv_test.expect_error($q$update public.user_ui_preferences set chart_layout = '10x10'$q$, '23514', 'unknown layout');
  perform kv_test.act_as_admin();
end
$$;

-- Ranking: bob (2000 - 20) before alice (two closed trades and a partial close,
-- about 830 net), all time and for a custom range; nothing for an unknown period
-- start or an empty range. Alice hides her real name.
do $$
declare
  a uuid := (select user_id from kv_test.who where name = 'alice');
  b uuid := (select user_id from kv_test.who where name = 'bob');
  r record;
begin
  perform kv_test.act_as(a);
  select * into r from public.leaderboard_weekly where period_start = date '1970-01-01' and rank_position = 1;
  perform kv_test.check_eq(r.user_id, b, 'bob ranks first');
  perform kv_test.check_eq(r.profit, 1980::numeric, 'bob''s net profit');
  perform kv_test.check_eq(r.display_name, 'Bob Baker', 'real name shown when allowed');
  select * into r from public.leaderboard_weekly where period_start = date '1970-01-01' and rank_position = 2;
  perform kv_test.check_eq(r.user_id, a, 'alice second');
  perform kv_test.check_eq(r.display_name, 'alice01', 'pseudonym when the real name is hidden');
  perform kv_test.check(r.trades_count = 3 and r.winning_trades = 2 and r.losing_trades = 1, 'alice''s trade counts');
  perform kv_test.check_eq((select count(*) from public.leaderboard_weekly where period_start = (now() at time zone 'UTC')::date), 1::bigint,
                           'today: only alice''s partial close (updated today)');
  perform kv_test.check_eq((select count(*) from public.leaderboard_weekly where period_start = date '2001-01-01'), 0::bigint,
                           'unknown period start gives nothing');
  perform kv_test.check_eq((select count(*) from public.query_leaderboard_custom(
                              ((now() at time zone 'UTC')::date - 3), ((now() at time zone 'UTC')::date + 1))), 2::bigint, 'custom range');
  perform kv_test.check_eq((select count(*) from public.query_leaderboard_custom(date '2030-01-02', date '2030-01-01')), 0::bigint,
                           'reversed range');
  perform kv_test.act_as_admin();
end
$$;
