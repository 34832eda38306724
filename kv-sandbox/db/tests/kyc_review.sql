-- Identity documents: users only ever leave them pending, staff approve or reject
-- them with a reason, and the master account's kyc_status follows.
\ir helpers.sql

create table kv_test.who (name text primary key, user_id uuid, master uuid);
insert into kv_test.who (name, user_id) values
  ('alice', kv_test.new_user('alice@example.com')),
  ('bob', kv_test.new_user('bob@example.com')),
  ('staff', kv_meta.ensure_staff_user('review@korvane.test', 'a-long-staff-password-1'));
update kv_test.who w set master = m.id from public.master_accounts m where m.user_id = w.user_id;

create function kv_test.kyc(p_master uuid) returns text language sql as $$
  select kyc_status from public.master_accounts where id = p_master
$$;
create function kv_test.doc(p_master uuid, p_type text) returns public.kyc_documents language sql as $$
  select * from public.kyc_documents where master_account_id = p_master and document_type = p_type
$$;

do $$
declare
  a record := (select w from kv_test.who w where name = 'alice');
  b record := (select w from kv_test.who w where name = 'bob');
  s uuid := (select user_id from kv_test.who where name = 'staff');
  front uuid;
  bill uuid;
begin
  -- Alice uploads; whatever status she sends, both documents wait for review.
  perform kv_test.act_as((a).user_id);
  insert into public.kyc_documents (master_account_id, document_type, file_url, status)
  values ((a).master, 'id_front', 'kyc/' || (a).master || '/id_front_1.png', 'approved') returning id into front;
  insert into public.kyc_documents (master_account_id, document_type, file_url, status)
  values ((a).master, 'utility_bill', 'kyc/' || (a).master || '/utility_bill_1.pdf', 'rejected') returning id into bill;
  perform kv_test.check_eq((select count(*) from public.kyc_documents where status = 'pending'), 2::bigint, 'user writes stay pending');
  update public.kyc_documents set status = 'approved', review_note = 'self-approved', reviewed_at = now() where id = front;
  perform kv_test.check_eq((kv_test.doc((a).master, 'id_front')).status, 'pending', 'user update stays pending');
  perform kv_test.check(((kv_test.doc((a).master, 'id_front')).review_note) is null, 'user cannot write a review note');
  perform kv_test.expect_error('select * from public.kyc_review_queue()', '42501', 'queue is staff only');
  perform kv_test.act_as_admin();
  perform kv_test.check_eq(kv_test.kyc((a).master), 'pending', 'pending while documents wait');

  -- Another user neither sees nor reviews them.
  perform kv_test.act_as((b).user_id);
  perform kv_test.check_eq((select count(*) from public.kyc_documents), 0::bigint, 'bob sees none of alice''s');
  update public.kyc_documents set status = 'approved' where id = front;
  perform kv_test.act_as_admin();
  perform kv_test.check_eq((kv_test.doc((a).master, 'id_front')).status, 'pending', 'bob cannot approve');

  -- Staff review: the queue names the account; a decision is approve or reject, a rejection needs a reason.
  perform kv_test.act_as(s);
  perform kv_test.check_eq((select count(*) from public.kyc_review_queue() q where q.master_account_id = (a).master
                             and q.user_email = 'alice@example.com'), 2::bigint, 'queue lists alice''s documents');
  perform kv_test.expect_error(format($q$update public.kyc_documents set status = 'rejected' where id = %L$q$, bill),
                               '23514', 'rejection without a reason');
  perform kv_test.expect_error(format($q$update public.kyc_documents set status = 'pending' where id = %L$q$, bill),
                               '23514', 'a review decides');
  update public.kyc_documents set status = 'approved', file_url = 'kyc/' || (a).master || '/other.png' where id = front;
  update public.kyc_documents set status = 'rejected', review_note = 'The bill is older than three months.' where id = bill;
  perform kv_test.act_as_admin();
  perform kv_test.check_eq((kv_test.doc((a).master, 'id_front')).status, 'approved', 'front approved');
  perform kv_test.check_eq((kv_test.doc((a).master, 'id_front')).file_url, 'kyc/' || (a).master || '/id_front_1.png', 'review keeps the file');
  perform kv_test.check(((kv_test.doc((a).master, 'id_front')).reviewed_at) is not null, 'review time');
  perform kv_test.check_eq(kv_test.kyc((a).master), 'rejected', 'a rejected document rejects the account');

  -- Alice replaces the bill: pending again, the old reason gone; approved, the account follows.
  perform kv_test.act_as((a).user_id);
  perform kv_test.check_eq((kv_test.doc((a).master, 'utility_bill')).review_note, 'The bill is older than three months.', 'user reads the reason');
  update public.kyc_documents set file_url = 'kyc/' || (a).master || '/utility_bill_2.pdf', status = 'pending', updated_at = now() where id = bill;
  perform kv_test.act_as_admin();
  perform kv_test.check_eq(kv_test.kyc((a).master), 'pending', 're-upload puts the account back to pending');
  perform kv_test.check(((kv_test.doc((a).master, 'utility_bill')).review_note) is null, 're-upload clears the reason');
  perform kv_test.act_as(s);
  update public.kyc_documents set status = 'approved' where id = bill;
  perform kv_test.act_as_admin();
  perform kv_test.check_eq(kv_test.kyc((a).master), 'approved', 'front and proof of address approved');

  -- Staff never approve their own documents.
  perform kv_test.act_as(s);
  insert into public.kyc_documents (master_account_id, document_type, file_url)
  values ((select master from kv_test.who where name = 'staff'), 'id_front',
          'kyc/' || (select master from kv_test.who where name = 'staff') || '/id_front_1.png');
  update public.kyc_documents set status = 'approved'
   where master_account_id = (select master from kv_test.who where name = 'staff');
  perform kv_test.act_as_admin();
  perform kv_test.check_eq((kv_test.doc((select master from kv_test.who where name = 'staff'), 'id_front')).status,
                           'pending', 'no self-review');
end
$$;
