-- The statements of one market order open as the engine sends them, for pgbench
-- (bench/engine/load.mjs): the balance read before planning, then one pipelined
-- transaction with its id (read so that a write whose reply was lost can be settled
-- afterwards), the request's answer, the position and the order. Rows are
-- written closed/filled, so the running engine never loads them.
\set n random(1, 2000000000)
select balance from public.sub_accounts where id = :sub::uuid;
\startpipeline
begin;
select txid_current()::text;
insert into kv_engine.idempotency_keys (user_id, key, method, path, status, body)
  values (:user_id::uuid, 'pgbench-' || :n || '-' || :client_id || '-' || clock_timestamp()::text, 'POST', '/orders', 200, :body);
insert into public.positions (id, sub_account_id, instrument_id, ticket, symbol, side, status, quantity_lots,
  original_quantity_lots, avg_entry_price, close_price, stop_loss, take_profit, trailing_type, trailing_value,
  commission_accrued, swap_accrued, pnl_floating, pnl_closed, margin_used, opened_at, closed_at, updated_at)
  values (gen_random_uuid(), :sub::uuid, :instrument, nextval('kv_meta.trade_ticket_seq'), 'BTCUSD', 'buy', 'closed',
  0.01, 0.01, 65000.5, null, null, null, null, null, 0, 0, 0, 0, 6.5, now(), now(), now())
  on conflict (id) do update set status = excluded.status, quantity_lots = excluded.quantity_lots,
  close_price = excluded.close_price, stop_loss = excluded.stop_loss, take_profit = excluded.take_profit,
  trailing_type = excluded.trailing_type, trailing_value = excluded.trailing_value,
  pnl_floating = excluded.pnl_floating, pnl_closed = excluded.pnl_closed, margin_used = excluded.margin_used,
  commission_accrued = excluded.commission_accrued, swap_accrued = excluded.swap_accrued,
  closed_at = excluded.closed_at, updated_at = excluded.updated_at;
insert into public.orders (id, sub_account_id, instrument_id, symbol, ticket, side, status, order_type, time_in_force,
  quantity_lots, price, stop_limit_price, stop_loss, take_profit, position_id, placed_at, locked_at, filled_at,
  cancelled_at, updated_at)
  values (gen_random_uuid(), :sub::uuid, :instrument, 'BTCUSD', nextval('kv_meta.trade_ticket_seq'), 'buy', 'filled',
  'market', 'fok', 0.01, null, null, null, null, null, now(), null, now(), null, now())
  on conflict (id) do update set status = excluded.status, order_type = excluded.order_type,
  price = excluded.price, stop_limit_price = excluded.stop_limit_price, stop_loss = excluded.stop_loss,
  take_profit = excluded.take_profit, position_id = excluded.position_id, locked_at = excluded.locked_at,
  filled_at = coalesce(excluded.filled_at, orders.filled_at),
  cancelled_at = coalesce(excluded.cancelled_at, orders.cancelled_at), updated_at = excluded.updated_at;
commit;
\endpipeline
