-- A user with one row in every per-user table, written as the engine and the
-- terminal would. Returns the ids the tests refer to.
create or replace function kv_test.fill_user(p_user uuid) returns jsonb
language plpgsql as $$
declare
  ids jsonb;
  v_master uuid;
  v_sub uuid;
  v_list uuid;
  v_tab uuid;
  v_conv uuid;
  v_pos uuid;
  v_eurusd text := (select id from public.instruments where symbol = 'EURUSD');
  v_gold text := (select id from public.instruments where symbol = 'XAUUSD');
begin
  select m.id into v_master from public.master_accounts m where m.user_id = p_user;
  select s.id into v_sub from public.sub_accounts s where s.master_account_id = v_master limit 1;

  insert into public.positions (sub_account_id, instrument_id, symbol, side, status, quantity_lots,
                                original_quantity_lots, avg_entry_price, close_price, pnl_closed,
                                commission_accrued, swap_accrued, closed_at)
  values (v_sub, v_eurusd, 'EURUSD', 'buy', 'closed', 1, 1, 1.16, 1.17, 1000, 7, -2, now())
  returning id into v_pos;
  insert into public.orders (sub_account_id, instrument_id, symbol, side, order_type, quantity_lots, price)
  values (v_sub, v_eurusd, 'EURUSD', 'buy', 'limit', 0.5, 1.15);
  insert into public.price_alerts (sub_account_id, instrument_id, symbol, direction, price)
  values (v_sub, v_gold, 'XAUUSD', 'above', 4300);
  insert into public.transactions (master_account_id, provider, provider_reference, amount, currency)
  values (v_master, 'atlos', 'PAY-1', 250, 'USD');
  insert into public.account_ledger (master_account_id, sub_account_id, type, amount, comment, position_id)
  values (v_master, v_sub, 'commission', -7, 'commission', v_pos);
  insert into public.ai_recommendations (user_id, sub_account_id, symbol, direction, confidence)
  values (p_user, v_sub, 'EURUSD', 'buy', 0.7);

  insert into public.user_watchlists (user_id, name) values (p_user, 'Default') returning id into v_list;
  insert into public.user_watchlist_items (user_watchlist_id, instrument_id, sort_order) values (v_list, v_eurusd, 0);
  insert into public.user_bookmark_colors (user_id, instrument_id, bookmark_color) values (p_user, v_eurusd, '#22c55e');
  insert into public.user_instrument_tabs (user_id, symbol, tf) values (p_user, 'EURUSD', '4h') returning id into v_tab;
  insert into public.user_chart_state (user_id, tab_id, cell_index, kind, content) values (p_user, v_tab, 0, 'layout', '{}');
  insert into public.user_symbol_drawings (user_id, symbol, content) values (p_user, 'EURUSD', '{"v":1,"sources":null,"groups":[]}');
  update public.user_ui_preferences set active_tab_id = v_tab where user_id = p_user;
  insert into public.user_sub_account_ui_preferences (user_id, sub_account_id, last_user_watchlist_id)
  values (p_user, v_sub, v_list);
  insert into public.kyc_documents (master_account_id, document_type, file_url)
  values (v_master, 'id_front', 'kyc/' || v_master || '/id_front_1.png');
  insert into public.support_conversations (user_id, master_account_id) values (p_user, v_master) returning id into v_conv;
  insert into public.support_messages (conversation_id, sender_type, sender_id, content)
  values (v_conv, 'user', p_user, 'Hello');
  insert into public.user_dozezevud_modules (user_id, module_key, is_visible) values (p_user, 'social', false);
  insert into public.master_account_requests (user_id, master_account_id, kind) values (p_user, v_master, 'deactivate');

  ids := jsonb_build_object('user', p_user, 'master', v_master, 'sub', v_sub, 'list', v_list, 'tab', v_tab,
                            'conv', v_conv, 'position', v_pos, 'eurusd', v_eurusd, 'gold', v_gold);
  return ids;
end
$$;
