-- service_role may write every public table (staff tools, test fixtures), but
-- the tables number their rows from sequences in kv_meta, which it could not
-- use: an insert into positions, orders, ledger or accounts failed with 42501.
grant usage on sequence kv_meta.master_account_number_seq, kv_meta.sub_account_login_seq,
                        kv_meta.trade_ticket_seq, kv_meta.ledger_ticket_seq
  to service_role;
